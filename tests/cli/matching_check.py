#!/usr/bin/env python3
"""tarnwick-cli's matching options on real files: --regex against perl, --map against a naive
reference kept here, and a table of named cases (line ends, empty matches, carets, pairs-file
errors, limits, templates from a replacement file).

The random expressions are made from pieces of the random input itself (so that they match),
with classes, quantifiers, groups, alternatives and anchors mixed in; the replacements refer to
their groups. perl does the same edit per line with its own engine:
    s/(\\r?\\n)\\z//; s/EXPR/REPL/g; put the line end back
which is the layout-keeping rule: a line ends at LF, a CR before it belongs to the line end.

    matching_check.py --program build/native/cli/tarnwick-cli --cases 400
    matching_check.py --program build/win32/cli/tarnwick-cli.exe --runner tools/wine-run.sh --cases 40
"""

import argparse
import os
import random
import re
import subprocess
import sys
import tempfile

TIMEOUT = 120
# What a Windows program may import: the system's own DLLs, never one that ships beside it.
SYSTEM_DLLS = {"KERNEL32.DLL", "MSVCRT.DLL", "USER32.DLL", "GDI32.DLL", "ADVAPI32.DLL", "SHELL32.DLL",
               "COMCTL32.DLL", "COMDLG32.DLL", "OLE32.DLL", "WS2_32.DLL"}
WORD_BYTES = set(b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_")


class Runner:
    def __init__(self, program, runner):
        self.prefix = ([runner] if runner else []) + [program]

    def run(self, args, cwd):
        return subprocess.run(self.prefix + args, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=TIMEOUT)


def split_lines(data):
    """(text, line end) pairs by the layout-keeping rule."""
    lines = []
    start = 0
    while start < len(data):
        lf = data.find(b"\n", start)
        if lf < 0:
            lines.append((data[start:], b""))
            break
        end = lf - 1 if lf > start and data[lf - 1:lf] == b"\r" else lf
        lines.append((data[start:end], data[end:lf + 1]))
        start = lf + 1
    return lines


def fold(byte):
    return byte + 32 if 65 <= byte <= 90 else byte


def naive_map(pairs, line, ignore_case, word):
    """Every KEY tried at every place; the longest that fits is taken and the search goes on after it."""
    out = bytearray()
    at = 0
    while at < len(line):
        best = None
        for key, value in pairs:
            if len(key) > len(line) - at or (best and len(key) <= len(best[0])):
                continue
            piece = line[at:at + len(key)]
            same = bytes(map(fold, piece)) == bytes(map(fold, key)) if ignore_case else piece == key
            if not same:
                continue
            stop = at + len(key)
            if word and ((at > 0 and line[at - 1] in WORD_BYTES) or (stop < len(line) and line[stop] in WORD_BYTES)):
                continue
            best = (key, value)
        if best:
            out += best[1]
            at += len(best[0])
        else:
            out.append(line[at])
            at += 1
    return bytes(out)


def perl_replacement(template):
    """Our template in perl's replacement syntax: $0 is $&, ${name} is $+{name}, $$ is \\$."""
    out = []
    i = 0
    while i < len(template):
        c = template[i]
        if c == "$":
            nxt = template[i + 1]
            if nxt == "$":
                out.append("\\$")
                i += 2
            elif nxt.isdigit():
                out.append("$&" if nxt == "0" else "${%s}" % nxt)
                i += 2
            else:
                close = template.index("}", i)
                inside = template[i + 2:close]
                out.append(("$&" if inside == "0" else "${%s}" % inside) if inside.isdigit() else "$+{%s}" % inside)
                i = close + 1
        else:
            out.append("\\" + c if c in "\\/@" else c)
            i += 1
    return "".join(out)


def perl_edit(data, expression, template, all_matches, ignore_case, word):
    if word:
        expression = "(?<!\\w)(?:" + expression + ")(?!\\w)"
    flags = ("g" if all_matches else "") + ("i" if ignore_case else "")
    code = ('my $end = s/(\\r?\\n)\\z// ? $1 : ""; s/$ENV{TW_EXPRESSION}/%s/%s; $_ .= $end;'
            % (perl_replacement(template), flags))
    result = subprocess.run(["perl", "-pe", code], input=data, capture_output=True, timeout=TIMEOUT,
                            env=dict(os.environ, TW_EXPRESSION=expression, LC_ALL="C"))
    if result.returncode != 0:
        raise RuntimeError("perl failed on %r: %s" % (expression, result.stderr.decode(errors="replace")))
    return result.stdout


def quote_piece(byte):
    c = chr(byte)
    return "\\" + c if c in "\\^$.|?*+()[]{}/" else c


def random_expression(rand, data):
    """An expression made from a piece of the input, and how many groups it has and their names."""
    lines = [text for text, _ in split_lines(data) if text] or [b"ab"]
    line = rand.choice(lines)
    start = rand.randrange(len(line))
    piece = line[start:start + rand.randint(1, 5)]
    items = []
    for byte in piece:
        c = chr(byte)
        roll = rand.random()
        if roll < 0.12:
            item = "."
        elif roll < 0.22:
            item = "[%s%s]" % (quote_piece(byte), rand.choice("aZ_-"))
        elif roll < 0.30 and c.isalnum():
            item = "\\d" if c.isdigit() else "\\w"
        else:
            item = quote_piece(byte)
        if rand.random() < 0.2:
            item += rand.choice(["?", "*", "+", "{1,2}", "*?", "+?"])
        items.append(item)
    groups = 0
    names = []
    if len(items) > 1 and rand.random() < 0.6:
        a = rand.randrange(len(items))
        b = rand.randrange(a, len(items))
        groups += 1
        if rand.random() < 0.3:
            name = "g%d" % groups
            names.append(name)
            items[a] = "(?<%s>" % name + items[a]
        else:
            items[a] = "(" + items[a]
        items[b] += ")"
        if rand.random() < 0.2:
            items[b] += rand.choice(["?", "*"])
    expression = "".join(items)
    if rand.random() < 0.15:
        expression = rand.choice(["a", "b|", "x*", "\\d+"]) + "|" + expression
    if rand.random() < 0.1:
        expression = "^" + expression
    if rand.random() < 0.1:
        expression += "$"
    if rand.random() < 0.15 and groups:
        expression += "\\1"
    return expression, groups, names


def random_template(rand, groups, names):
    parts = []
    for _ in range(rand.randint(0, 4)):
        roll = rand.random()
        if roll < 0.35:
            parts.append("".join(rand.choice("XYZ_- ") for _ in range(rand.randint(1, 3))))
        elif roll < 0.5:
            parts.append("$0")
        elif roll < 0.6:
            parts.append("$$")
        elif groups and roll < 0.8:
            parts.append("$%d" % rand.randint(1, groups))
        elif groups and roll < 0.9:
            parts.append("${%d}" % rand.randint(1, groups))
        elif names:
            parts.append("${%s}" % rand.choice(names))
    return "".join(parts)


def random_input(rand, alphabet, with_cr):
    lines = []
    for _ in range(rand.randint(1, 8)):
        text = bytes(rand.choice(alphabet) for _ in range(rand.randint(0, 14)))
        lines.append(text + (rand.choice([b"\n", b"\n", b"\r\n", b"", b"\r"]) if with_cr else b"\n"))
    return b"".join(lines)


class Checker:
    def __init__(self, runner, folder):
        self.runner = runner
        self.folder = folder
        self.failures = []
        self.count = 0
        shown = runner.run(["--help"], folder).stdout.decode(errors="replace")
        # A program without the layout-keeping default writes the dialog's layout: only the
        # random cases and the refusals apply, compared in that layout (see dialog_form).
        self.keep = "--layout" in shown

    def dialog_form(self, data, expected):
        """What the dialog's layout makes of a keep-layout result: empty input lines dropped,
        every line ended with CR LF. Inputs for it have no CR."""
        pairs = zip(split_lines(data), split_lines(expected))
        return b"".join(out + b"\r\n" for (text, _), (out, _) in pairs if text)

    def write(self, name, data):
        with open(os.path.join(self.folder, name), "wb") as f:
            f.write(data)

    def edit(self, args, data):
        self.write("in.txt", data)
        out = os.path.join(self.folder, "out.txt")
        if os.path.exists(out):
            os.remove(out)
        result = self.runner.run(["--no-progress"] + args + ["in.txt", "out.txt"], self.folder)
        produced = open(out, "rb").read() if os.path.exists(out) else None
        return result, produced

    def expect_stdout(self, name, args, data, expected, status):
        """The run with INPUT and standard output; keep layout only."""
        if not self.keep:
            return
        self.count += 1
        self.write("in.txt", data)
        result = self.runner.run(["--no-progress"] + args + ["in.txt"], self.folder)
        if result.returncode != status or result.stdout != expected:
            self.failures.append("%s: args %r: status %d stdout %r, expected %d %r"
                                 % (name, args, result.returncode, result.stdout, status, expected))

    def expect(self, name, args, data, expected, status=0, stderr=None, keep_only=False):
        if keep_only and not self.keep:
            return
        if expected is not None and not self.keep:
            expected = self.dialog_form(data, expected)
        self.count += 1
        result, produced = self.edit(args, data)
        problems = []
        if result.returncode != status:
            problems.append("status %d, expected %d" % (result.returncode, status))
        if expected is not None and produced != expected:
            problems.append("output %r, expected %r" % (produced, expected))
        if stderr is not None and result.stderr.decode(errors="replace").replace("\r\n", "\n") != stderr:
            problems.append("stderr %r, expected %r" % (result.stderr.decode(errors="replace"), stderr))
        if problems:
            self.failures.append("%s: args %r input %r: %s" % (name, args, data, "; ".join(problems)))


def table(checker):
    def e(name, args, data, expected, status=0, stderr=None):
        # Rows that compare bytes need the layout-keeping default; refusals hold in any layout.
        checker.expect(name, args, data, expected, status, stderr, keep_only=expected is not None)

    e("empty_matches_perl_rule", ["-E", "-g", "--find", "x*", "--replace", "-"], b"abc\n", b"-a-b-c-\n")
    e("empty_match_after_nonempty", ["-E", "-g", "--find", "x*", "--replace", "-"], b"xab\n", b"--a-b-\n")
    e("dollar_before_crlf", ["-E", "--find", "a$", "--replace", "-"], b"aa\r\naa\n", b"a-\r\na-\n")
    e("lone_cr_is_data", ["-E", "--find", "a$", "--replace", "-"], b"a\ra\r\r\n", b"a\ra\r\r\n")
    e("caret_each_line", ["-E", "--find", "^.", "--replace", "<$0>"], b"ab\ncd", b"<a>b\n<c>d")
    long_line = b"x" * 5000 + b"Tarnwick-42" + b"y" * 5000
    for block in ("7", "64", "4096"):
        e("prefix_in_long_line_block_" + block, ["-E", "-g", "--find", "Tarnwick-\\d+", "--replace", "N",
                                                 "--block-size", block],
          b"a\n" + long_line + b"\r\nTarn\nwick-1\n", b"a\n" + long_line.replace(b"Tarnwick-42", b"N") +
          b"\r\nTarn\nwick-1\n")
        e("no_unchanged_block_" + block, ["-E", "--find", "b\\d", "--replace", "X", "--no-unchanged",
                                          "--block-size", block], b"a1\nb2\r\nc3\nb4", b"X\r\nX")
        # Searched over whole lines at once: a match that would run on into the line end or the
        # next line is none, and the lines after it are still searched.
        e("over_lines_block_" + block, ["-E", "-g", "--find", "a\\s?(b)", "--replace", "<$1>",
                                        "--block-size", block],
          b"ab a\r\nb a b\na\nb\na  b ab\r\nlast ab", b"<b> a\r\nb <b>\na\nb\na  b <b>\r\nlast <b>")
    e("never_across_line_end", ["-E", "--find", "a\\s*b", "--replace", "X"], b"a\nb\na b\n", b"a\nb\nX\n")
    e("groups_swapped", ["-E", "-g", "--find", "(\\w+)=(\\w+)", "--replace", "$2=$1"], b"a=b c=d\n", b"b=a d=c\n")
    e("dollar_sign", ["-E", "--find", "\\d+", "--replace", "$$$0"], b"cost 5\n", b"cost $5\n")
    e("literal_keeps_dollar", ["--find", "5", "--replace", "$1"], b"cost 5\n", b"cost $1\n")
    e("ignore_case_literal", ["--ignore-case", "-g", "--find", "ab", "--replace", "X"], b"Ab aB\n", b"X X\n")
    e("word_literal_line_edges", ["-w", "-g", "--find", "ab", "--replace", "X"], b"ab xab abc ab\n",
      b"X xab abc X\n")
    e("spans_own_numbering", ["-E", "-g", "--begin", "<(\\w+)>", "--end", "</(?<close>\\w+)>", "--replace",
                              "[$1/${close}]"], b"<a>x</a> <b>y</b>\n", b"[a/a] [b/b]\n")
    e("span_no_include_keeps_markers", ["-E", "--begin", "\\(", "--end", "\\)", "--no-include", "--replace",
                                        "<$0>"], b"f(ab)\n", b"f(<ab>)\n")
    caret = "tarnwick-cli: --find: bad regular expression: missing closing parenthesis at offset 3\n  (ab\n     ^\n"
    e("bad_expression_caret", ["-E", "--find", "(ab", "--replace", "x"], b"a\n", None, 2, caret)
    e("bad_end_marker_caret", ["-E", "--begin", "a", "--end", "x[", "--replace", "y"], b"a\n", None, 2,
      "tarnwick-cli: --end: bad regular expression: missing terminating ] for character class at offset 2\n"
      "  x[\n    ^\n")
    e("bad_dollar", ["-E", "--find", "a", "--replace", "x$y"], b"a\n", None, 2,
      "tarnwick-cli: --replace: '$' must be followed by a digit, {name} or another '$' (write $$ for a dollar "
      "sign) at offset 1\n  x$y\n   ^\n")
    e("no_such_group", ["-E", "--find", "(a)", "--replace", "$2"], b"a\n", None, 2,
      "tarnwick-cli: --replace: there is no group 2 (the expression has 1 group) at offset 0\n  $2\n  ^\n")
    e("match_limit_names_the_line", ["-E", "--find", "(a+)+$", "--replace", "x"], b"ok\n" + b"a" * 40 + b"b\n",
      None, 1, "tarnwick-cli: INPUT line 2: match limit exceeded\n")
    e("plain_template_counts", ["-E", "-g", "--find", "o+", "--replace", "0", "--stats"], b"foo boo\nx\r\noo\n",
      b"f0 b0\nx\r\n0\n", 0,
      "tarnwick-cli: 3 lines read, 2 matched, 3 written, 3 replacement lines taken, 0 ring rewinds\n")
    checker.write("r.txt", b"<$1>\n[$0]\n")
    e("replace_file_templates", ["-E", "-g", "--find", "(\\d)", "--replace-file", "r.txt"], b"a1b2\n", b"a<1>b[2]\n")
    checker.write("one.txt", b"X\n")
    # A failed run leaves OUTPUT as it was; on standard output the lines decided before stay.
    e("line_short_of_replacements_left_out", ["-E", "-g", "--find", "\\d", "--replace-file", "one.txt"],
      b"ok\na1b2\nc3\n", None, 1, "tarnwick-cli: End of Replace file (--replace-file 'one.txt')\n")
    checker.expect_stdout("line_short_of_replacements_on_stdout",
                          ["-E", "-g", "--find", "\\d", "--replace-file", "one.txt"], b"ok\na1b2\nc3\n", b"ok\n", 1)
    checker.write("bad.txt", b"ok\n$x\n")
    e("replace_file_bad_template", ["-E", "--find", "\\d", "--replace-file", "bad.txt"], b"1\n2\n", None, 1,
      "tarnwick-cli: INPUT line 2: bad replacement: '$' must be followed by a digit, {name} or another '$' "
      "(write $$ for a dollar sign) at offset 0\n  $x\n  ^\n")
    for name, pairs, message in [
        ("map_tab_less_line", b"a\tb\nab\n", "line 2: no TAB between KEY and VALUE (each line is KEY, a TAB, VALUE)"),
        ("map_empty_key", b"\tb\n", "line 1: the KEY is empty"),
        ("map_duplicate", b"a\tb\nc\td\na\te\n", "line 3: the KEY 'a' is already on line 1"),
    ]:
        checker.write("pairs.tsv", pairs)
        e(name, ["--map", "pairs.tsv"], b"a\n", None, 2, "tarnwick-cli: --map 'pairs.tsv' %s\n" % message)
    checker.write("pairs.tsv", b"cat\tdog\ndog\tcat\ncategory\tkind\n")
    e("map_swaps_and_longest", ["--map", "pairs.tsv"], b"cat dog category\r\n", b"dog cat kind\r\n")
    e("map_word_line_edges", ["--map", "pairs.tsv", "--word"], b"cat cats dog\n", b"dog cats cat\n")
    e("map_ignore_case", ["--map", "pairs.tsv", "--ignore-case"], b"CAT Dog\n", b"dog cat\n")
    e("map_with_find_refused", ["--map", "pairs.tsv", "--find", "a"], b"a\n", None, 2,
      "tarnwick-cli: --map cannot be combined with --find or --begin/--end (try 'tarnwick-cli --help')\n")


def small_block(rand):
    """Half the runs read a few bytes at a time, so that lines, line ends and the literal a block
    is searched for first straddle the reads."""
    return ["--block-size", str(rand.choice([1, 2, 3, 5, 8, 13, 64]))] if rand.random() < 0.5 else []


def random_regex_cases(checker, rand, count):
    alphabet = b"abcAB1 _-.x"
    for case in range(count):
        data = random_input(rand, alphabet, checker.keep)
        expression, groups, names = random_expression(rand, data)
        template = random_template(rand, groups, names)
        if not checker.keep:
            template = template or "Q"
        all_matches = checker.keep and rand.random() < 0.6
        ignore_case = rand.random() < 0.2
        word = rand.random() < 0.2
        args = ["-E", "--find", expression, "--replace", template]
        if all_matches:
            args.append("-g")
        if ignore_case:
            args.append("--ignore-case")
        if word:
            args.append("--word")
        if template == "":
            args[args.index("--replace"):args.index("--replace") + 2] = ["--delete"]
        args += small_block(rand)
        expected = perl_edit(data, expression, template, all_matches, ignore_case, word)
        checker.expect("random_regex_%d" % case, args, data, expected)


def random_map_cases(checker, rand, count):
    alphabet = b"abAB _-"
    for case in range(count):
        ignore_case = rand.random() < 0.4
        word = rand.random() < 0.4
        keys = {}
        for _ in range(rand.randint(1, 10)):
            key = bytes(rand.choice(b"abAB-") for _ in range(rand.randint(1, 4)))
            folded = bytes(map(fold, key)) if ignore_case else key
            if folded not in keys:
                keys[folded] = (key, bytes(rand.choice(b"abXY") for _ in range(rand.randint(0, 3))))
        pairs = list(keys.values())
        checker.write("pairs.tsv", b"".join(k + b"\t" + v + b"\n" for k, v in pairs))
        data = random_input(rand, alphabet, checker.keep)
        expected = b"".join(naive_map(pairs, text, ignore_case, word) + end for text, end in split_lines(data))
        args = ["--map", "pairs.tsv"] + (["--ignore-case"] if ignore_case else []) + (["--word"] if word else [])
        args += small_block(rand)
        checker.expect("random_map_%d" % case, args, data, expected)


def random_block_map_cases(checker, rand, count):
    """Maps over inputs of many lines, some long, so that a block's lines are scanned together in
    uneven streams; now and then a KEY holds a CR, which may meet the one before a LF."""
    for case in range(count):
        ignore_case = rand.random() < 0.4
        word = rand.random() < 0.4
        key_bytes = b"abAB-\r" if rand.random() < 0.2 else b"abAB-"
        keys = {}
        for _ in range(rand.randint(1, 12)):
            key = bytes(rand.choice(key_bytes) for _ in range(rand.randint(1, 5)))
            folded = bytes(map(fold, key)) if ignore_case else key
            if folded not in keys:
                keys[folded] = (key, bytes(rand.choice(b"abXY") for _ in range(rand.randint(0, 3))))
        pairs = list(keys.values())
        checker.write("pairs.tsv", b"".join(k + b"\t" + v + b"\n" for k, v in pairs))
        lines = []
        for _ in range(rand.randint(1, 200)):
            length = rand.randint(100, 400) if rand.random() < 0.1 else rand.randint(0, 14)
            text = bytes(rand.choice(b"abAB _-\r") for _ in range(length))
            lines.append(text + rand.choice([b"\n", b"\n", b"\r\n"]))
        data = b"".join(lines)[:-1] if rand.random() < 0.3 else b"".join(lines)
        expected = b"".join(naive_map(pairs, text, ignore_case, word) + end for text, end in split_lines(data))
        args = ["--map", "pairs.tsv"] + (["--ignore-case"] if ignore_case else []) + (["--word"] if word else [])
        args += ["--block-size", str(rand.choice([1, 7, 64, 1000, 4096]))] if rand.random() < 0.6 else []
        # The counts too, where the lines are not cut apart: a line matched is one with a hit.
        marked = [(key, b"\0") for key, _ in pairs]
        texts = [text for text, _ in split_lines(data)]
        matched = sum(1 for text in texts if b"\0" in naive_map(marked, text, ignore_case, word))
        stderr = "tarnwick-cli: %d lines read, %d matched, %d written, 0 replacement lines taken, 0 ring rewinds\n" % (
            len(texts), matched, len(texts)) if checker.keep else None
        checker.expect("random_block_map_%d" % case, args + ["--stats"], data, expected, stderr=stderr)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--runner", help="runs the program, e.g. tools/wine-run.sh")
    parser.add_argument("--cases", type=int, default=300, help="random expressions, and as many random maps")
    parser.add_argument("--seed", type=int, default=15)
    parser.add_argument("--objdump", help="for the .exe: check that it imports only the system's DLLs")
    options = parser.parse_args()
    if options.objdump:
        header = subprocess.run([options.objdump, "-p", options.program], capture_output=True, text=True).stdout
        imports = {name.upper() for name in re.findall(r"DLL Name: (\S+)", header)}
        if not imports or not imports <= SYSTEM_DLLS:
            print("FAIL imports: %s (only the system's DLLs may be imported)" % sorted(imports))
            return 1
    runner = Runner(os.path.abspath(options.program), options.runner and os.path.abspath(options.runner))
    rand = random.Random(options.seed)
    with tempfile.TemporaryDirectory(prefix="tarnwick-matching-") as folder:
        checker = Checker(runner, folder)
        table(checker)
        random_regex_cases(checker, rand, options.cases)
        random_map_cases(checker, rand, options.cases)
        random_block_map_cases(checker, rand, options.cases // 5)
    for failure in checker.failures[:30]:
        print("FAIL", failure)
    failed = len(checker.failures)
    print("%d passed, %d failed" % (checker.count - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

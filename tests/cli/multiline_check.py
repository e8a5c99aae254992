#!/usr/bin/env python3
"""tarnwick-cli --multiline against perl reading the whole input (-0777 -pe), on random inputs
with CR LF, lone CR and NUL, every run at a random small block size (down to 1, so that markers
and line ends are split across reads), and a table of named cases: the limit on a pipe and on a
regular file, unclosed spans, a begin marker inside a replaced span, previews and in-place edits
of multi-line matches, and the usage errors.

    multiline_check.py --program build/native/cli/tarnwick-cli --cases 300
    multiline_check.py --program build/win32/cli/tarnwick-cli.exe --runner tools/wine-run.sh --cases 30
"""

import argparse
import os
import random
import re
import subprocess
import sys
import tempfile

TIMEOUT = 120
BLOCKS = [1, 2, 3, 4, 5, 7, 13, 64, None]


class Runner:
    def __init__(self, program, runner, folder):
        self.prefix = ([runner] if runner else []) + [program]
        # The program's temporary files and any configuration stay in the test's own folder.
        self.env = dict(os.environ, TMPDIR=folder, HOME=folder, LC_ALL="C")

    def run(self, args, cwd, data=None):
        return subprocess.run(self.prefix + args, cwd=cwd, input=data, stdin=None if data is not None else
                              subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT, env=self.env)


def perl_whole(data, expression, replacement, all_matches, ignore_case=False):
    """s/EXPR/REPL/ over the whole input, as the reference; REPL is perl's (its $&, $1)."""
    flags = ("g" if all_matches else "") + ("i" if ignore_case else "")
    code = "s/$ENV{TW_EXPRESSION}/%s/%s;" % (replacement, flags)
    result = subprocess.run(["perl", "-0777", "-pe", code], input=data, capture_output=True, timeout=TIMEOUT,
                            env=dict(os.environ, TW_EXPRESSION=expression, LC_ALL="C"))
    if result.returncode != 0:
        raise RuntimeError("perl failed on %r: %s" % (expression, result.stderr.decode(errors="replace")))
    return result.stdout


def perl_quoted(text):
    return "".join(c if c.isalnum() else "\\x{%02x}" % ord(c) for c in text)



class Checker:
    def __init__(self, runner, folder):
        self.runner = runner
        self.folder = folder
        self.failures = []
        self.count = 0

    def path(self, name):
        return os.path.join(self.folder, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def fail(self, name, args, what):
        self.failures.append("%s: args %r: %s" % (name, args, what))

    def expect(self, name, args, data, expected, block=None, stderr=b"", status=0, pipe=False):
        """One run, reading INPUT (or, with pipe, standard input) and writing standard output."""
        self.count += 1
        args = ["--no-progress"] + args + ([] if block is None else ["--block-size", str(block)])
        if pipe:
            result = self.runner.run(args, self.folder, data)
        else:
            self.write("in.txt", data)
            result = self.runner.run(args + ["in.txt"], self.folder)
        # Messages end with CR LF on Windows, as its console programs' do.
        got = (result.returncode, result.stdout, result.stderr.replace(b"\r\n", b"\n"))
        if got != (status, expected, stderr):
            self.fail(name, args, "got %r, expected %r" % (got, (status, expected, stderr)))


def random_input(rand):
    pieces = [b"a", b"b", b"x", b"<!--", b"-->", b"<<", b">>", b"\r\n", b"\n", b"\r", b"\0", b" ", b"ab"]
    # Never empty: an empty input ends the run quietly, where perl -0777 still edits one empty record.
    return b"".join(rand.choice(pieces) for _ in range(rand.randint(1, 40)))


# Expressions over the stream: line ends in them, (?s), (?m), anchors, greedy and lazy, empty ones.
EXPRESSIONS = [r"a\r?\nb", r"\n\n", r"(?s)<!--.*?-->", r"(?s)<<.*>>", r"x[^\n]*\n", r"^a", r"(?m)^b", r"b$",
               r"(?m)a$", r"\r", r"(a|b)\s+(x)", r"x*", r"\n?", r"<!--(?:(?!-->)[\s\S])*-->", r"\bab\b", r"\z",
               r"(?s).", r"\r(?!\n)"]
TEMPLATES = [("[$0]", "[$&]"), ("", ""), ("<$1>", "<$1>"), ("Z", "Z")]
MARKERS = [("<!--", "-->"), ("<<", ">>"), ("a", "b"), ("A", "B"), ("\r\n", "x"), ("x", "\n"), ("\n", "\n"), ("a\nb", "<!--")]


def random_cases(checker, rand, count):
    for case in range(count):
        data = random_input(rand)
        all_matches = rand.random() < 0.6
        flags = ["-g"] if all_matches else []
        block = rand.choice(BLOCKS)
        kind = rand.randrange(4)
        if kind == 0:
            expression = rand.choice(EXPRESSIONS)
            ours, theirs = rand.choice(TEMPLATES if re.search(r"\((?!\?)", expression) else TEMPLATES[:2])
            args = ["-E", "--find", expression] + (["--replace", ours] if ours else ["--delete"])
            expected = perl_whole(data, expression, theirs, all_matches)
        elif kind == 1:
            begin, end = rand.choice(MARKERS)
            include = rand.random() < 0.6
            ignore_case = rand.random() < 0.3
            args = ["--begin", begin, "--end", end, "--replace", "R"] + ([] if include else ["--no-include"])
            args += ["--ignore-case"] if ignore_case else []
            span = "(%s)(?s:.*?)(%s)" % (perl_quoted(begin), perl_quoted(end))
            expected = perl_whole(data, span, "R" if include else "${1}R${2}", all_matches, ignore_case)
        elif kind == 2:
            find = rand.choice(["a\nb", "\r\n\r\n", "\n", "b\r", "<!--\n", "x"])
            ignore_case = rand.random() < 0.3
            args = ["--find", find, "--replace", "Y"] + (["--ignore-case"] if ignore_case else [])
            expected = perl_whole(data, perl_quoted(find), "Y", all_matches, ignore_case)
        else:
            begin, end = rand.choice([(r"<!-+", r"-+>"), (r"a\r?$", r"^b"), (r"(?m)^a", r"x|\n")])
            include = rand.random() < 0.6
            args = ["-E", "--begin", begin, "--end", end, "--replace", "[$0]"] + ([] if include else ["--no-include"])
            # The markers here have no groups of their own.
            pieces = "(%s)((?s:.*?))(%s)" % (begin, end)
            expected = perl_whole(data, pieces, "[$&]" if include else "${1}[${2}]${3}", all_matches)
        checker.expect("random_%d" % case, ["--multiline"] + flags + args, data, expected, block)


def table(checker):
    long_body = b"x" * 300
    given_up = (b"tarnwick-cli: standard input: 1 match was still open after 64 bytes (--max-span) and given up; "
                b"its bytes are written as they were\n")
    cases = [
        # name, arguments, input, expected output, block, standard error, pipe
        ("character_cut_by_a_block_end_waits_for_its_rest", ["-E", "-g", "--find", "(*UTF)\\x{e9}\\r?\\n.",
                                                             "--replace", "E"],
         "\ufeffcaf\u00e9\n\U0001F600x\n".encode(), "\ufeffcafEx\n".encode(), 1, b"", False),
        ("managed_block", ["--begin", "# BEGIN app\n", "--end", "# END app\n", "--replace", "new\r\n"],
         b"keep\r\n# BEGIN app\nold 1\r\nold 2\n# END app\ntail\r", b"keep\r\nnew\r\ntail\r", 1, b"", False),
        ("begin_inside_a_replaced_span", ["-g", "--begin", "<<", "--end", ">>", "--replace", "R"],
         b"<<a<<b>>c>><<d", b"Rc>><<d", 2, b"", False),
        ("unclosed_span_at_the_end", ["-g", "--begin", "<<", "--end", ">>", "--replace", "R"],
         b"<<a>>b<<c\r\nd", b"Rb<<c\r\nd", 1, b"", False),
        ("file_span_longer_than_the_limit", ["-g", "--max-span", "64", "--begin", "<<", "--end", ">>",
                                             "--replace", "R"],
         b"A<<" + long_body + b">>B<<c>>", b"ARBR", 16, b"", False),
        ("file_span_longer_than_the_limit_kept_markers", ["--max-span", "64", "--begin", "<<", "--end", ">>",
                                                          "--no-include", "--replace", "R"],
         b"A<<" + long_body + b">>B<<c>>", b"A<<R>>B<<c>>", 5, b"", False),
        ("file_span_unclosed_past_the_limit", ["-g", "--max-span", "64", "--begin", "<<", "--end", ">>",
                                               "--replace", "R"],
         b"A<<" + long_body + b"\r\nend", b"A<<" + long_body + b"\r\nend", 7, b"", False),
        ("pipe_span_longer_than_the_limit", ["-g", "--max-span", "64", "--begin", "<<", "--end", ">>",
                                             "--replace", "R"],
         b"A<<" + long_body + b">>B<<c>>", b"A<<" + long_body + b">>BR", 16, given_up, True),
        ("pipe_begins_given_up_one_after_another", ["-g", "--max-span", "64", "--begin", "<<", "--end", ">>",
                                                    "--replace", "R"],
         b"<<" + long_body[:100] + b"<<" + b"y" * 100 + b">>.<<z>>", b"<<" + long_body[:100] + b"<<" + b"y" * 100 +
         b">>.R", 16, given_up.replace(b"1 match was", b"2 matches were").replace(b"its bytes are",
                                                                                  b"their bytes are"), True),
        ("file_begins_one_after_another", ["-g", "--max-span", "64", "--begin", "<<", "--end", ">>", "--replace", "R"],
         b"<<" + long_body[:100] + b"<<" + b"y" * 100 + b">>.<<z>>", b"R.R", 16, b"", False),
        ("pipe_span_within_the_limit", ["-g", "--max-span", "64", "--begin", "<<", "--end", ">>", "--replace", "R"],
         b"<<" + b"y" * 60 + b">>.", b"R.", 1, b"", True),
        ("expression_first_match_of_the_stream", ["-E", "--find", r"b\r?\n", "--replace", "-"],
         b"ab\r\nab\nab", b"a-ab\nab", 3, b"", True),
        ("no_include_begin_marker_gives_back_to_the_end_marker",
         ["-E", "--begin", "<!-+", "--end", "-+>", "--no-include", "--replace", "R"], b"a<!-->\n", b"a<!-R->\n", 1, b"",
         False),
        ("nul_and_lone_cr_stay", ["-g", "--find", "\r\n", "--replace", "|"],
         b"a\0\r\rb\r\n\0", b"a\0\r\rb|\0", 1, b"", False),
    ]
    for name, args, data, expected, block, stderr, pipe in cases:
        checker.expect(name, ["--multiline"] + args, data, expected, block, stderr, 0, pipe)

    checker.write("block.txt", b"line 1\r\n$1 \\U\\1 line 2\n")
    checker.expect("replace_with_file_whole",
                   ["--multiline", "-E", "--begin", "#B", "--end", r"#E\n", "--replace-with-file", "block.txt"],
                   b"a\n#B\nold\n#E\nz\n", b"a\nline 1\r\n$1 \\U\\1 line 2\nz\n")
    checker.expect("replace_with_file_per_line", ["-g", "--find", "o", "--replace-with-file", "block.txt"],
                   b"o\n", b"line 1\r\n$1 \\U\\1 line 2\n\n")

    usage = [
        ("dialog_layout_refuses", ["--multiline", "--layout", "dialog", "--find", "a", "--replace", "b"],
         b"--multiline cannot be combined with --layout dialog: the dialog layout is line by line"),
        ("line_end_in_find_suggests_multiline", ["--find", "a\nb", "--replace", "b"],
         b"--find holds a line end, and a match stays within a line: add --multiline to match across lines"),
        ("line_end_in_end_marker_suggests_multiline", ["--begin", "a", "--end", "\nb", "--replace", "b"],
         b"--end holds a line end, and a match stays within a line: add --multiline to match across lines"),
        ("expression_across_lines_suggests_multiline", ["-E", "--find", r"a\r?\n(b)", "--replace", "b"],
         b"--find can only match across a line end, and a match stays within a line: add --multiline to match "
         b"across lines"),
        ("one_marker_across_lines", ["--multiline", "--begin", "a", "--replace", "b"],
         b"--end: a span across lines needs both --begin and --end"),
        ("map_refuses_multiline", ["--multiline", "--map", "block.txt"],
         b"--map is line by line; it cannot be combined with --multiline"),
        ("line_counts_refuse_multiline", ["--multiline", "--max-count", "1", "--find", "a", "--replace", "b"],
         b"--max-count works line by line; it cannot be combined with --multiline"),
        ("max_span_needs_multiline", ["--max-span", "1M", "--find", "a", "--replace", "b"],
         b"--max-span needs --multiline"),
        ("bad_max_span", ["--multiline", "--max-span", "2X", "--find", "a", "--replace", "b"],
         b"--max-span takes a number of bytes from 1 to 1G (with K, M or G), not '2X'"),
        ("missing_replacement_file", ["--multiline", "--find", "a", "--replace-with-file", "missing.txt"],
         b"--replace-with-file 'missing.txt': "),
    ]
    for name, args, message in usage:
        checker.count += 1
        checker.write("in.txt", b"a\nb\n")
        result = checker.runner.run(args + ["in.txt"], checker.folder)
        if result.returncode != 2 or message not in result.stderr or result.stdout:
            checker.fail(name, args, "status %d stderr %r, expected 2 and %r" % (result.returncode, result.stderr,
                                                                                message))
    # Expressions whose line end may be left out still run line by line.
    for expression in [r"a\n?", r"a|\n", r"[\n]", r"(?x) a \n", r"(a\n)?"]:
        checker.expect("optional_line_end_" + expression, ["-E", "--find", expression, "--replace", "Q"],
                       b"ab\n", perl_line(b"ab\n", expression))


def perl_line(data, expression):
    code = 's/(\\r?\\n)\\z// and $e = $1; s/$ENV{TW_EXPRESSION}/Q/; $_ .= $e; $e = "";'
    return subprocess.run(["perl", "-pe", code], input=data, capture_output=True, timeout=TIMEOUT,
                          env=dict(os.environ, TW_EXPRESSION=expression, LC_ALL="C")).stdout


def previews(checker):
    """A multi-line match through --diff, --list and --in-place."""
    data = b"one\n/* a\r\n   b */\ntwo /* c */ three\n"
    expected = b"one\n\ntwo  three\n"
    args = ["--no-progress", "--multiline", "-g", "--begin", "/*", "--end", "*/", "--delete"]
    checker.write("main.c", data)
    checker.count += 1
    listed = checker.runner.run(args + ["--list", "main.c"], checker.folder)
    if (listed.returncode, listed.stdout) != (0, b"main.c\n"):
        checker.fail("list_names_a_multiline_change", args, "got %r" % (listed,))
    checker.count += 1
    diff = checker.runner.run(args + ["--diff", "--color", "never", "main.c"], checker.folder)
    hunk = b"@@ -1,4 +1,3 @@\n one\n-/* a\r\n-   b */\n-two /* c */ three\n+\n+two  three\n"
    if diff.returncode != 0 or hunk not in diff.stdout:
        checker.fail("diff_hunk_spans_the_lines", args, "got %r" % (diff,))
    checker.count += 1
    edited = checker.runner.run(args + ["-i", "main.c"], checker.folder)
    with open(checker.path("main.c"), "rb") as f:
        now = f.read()
    if edited.returncode != 0 or now != expected:
        checker.fail("in_place_multiline", args, "got %r, file %r" % (edited, now))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--runner", help="runs the program, e.g. tools/wine-run.sh")
    parser.add_argument("--cases", type=int, default=300)
    parser.add_argument("--seed", type=int, default=24)
    options = parser.parse_args()
    rand = random.Random(options.seed)
    with tempfile.TemporaryDirectory(prefix="tarnwick-multiline-") as folder:
        runner = Runner(os.path.abspath(options.program), options.runner and os.path.abspath(options.runner), folder)
        checker = Checker(runner, folder)
        table(checker)
        previews(checker)
        random_cases(checker, rand, options.cases)
    for failure in checker.failures[:30]:
        print("FAIL", failure)
    failed = len(checker.failures)
    print("%d passed, %d failed" % (checker.count - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The short ways of typing a rename, each against the tool people know it from: templates with
backslashes and case operators against perl, --lines and --where against sed's addresses,
--max-count against a perl counter, --type against `rg --files -t`, --type-list against
`rg --type-list`, the suggested command of a sed habit against sed itself, the tasks typed most
against sd and `rg -l`, and --preserve-case on a table of styles (words of one letter, digits,
acronyms).

    renames_check.py --program build/native/cli/tarnwick-cli [--cases 150]
"""

import argparse
import os
import random
import shlex
import shutil
import subprocess
import sys
import tempfile

TIMEOUT = 60


class Check:
    def __init__(self, program):
        self.program = program
        self.failures = []
        self.count = 0

    def folder(self, name):
        """A fresh folder for one case, with TMPDIR and HOME of its own."""
        root = tempfile.mkdtemp(prefix=f"renames-{name}-")
        for sub in ("tmp", "home", "work"):
            os.mkdir(os.path.join(root, sub))
        env = dict(os.environ, TMPDIR=os.path.join(root, "tmp"), HOME=os.path.join(root, "home"), LC_ALL="C")
        return os.path.join(root, "work"), env, root

    def run(self, args, cwd, env, data=None):
        return subprocess.run(args, cwd=cwd, env=env, input=data, capture_output=True, timeout=TIMEOUT)

    def ours(self, args, cwd, env, data=None):
        return self.run([self.program] + args, cwd, env, data)

    def expect(self, name, expected, actual, detail=""):
        self.count += 1
        if expected != actual:
            self.failures.append(f"FAIL {name}{': ' + detail if detail else ''}\n"
                                 f"    expected {expected!r}\n    actual   {actual!r}")


def as_perl_string(template):
    """The template as a double-quoted perl string: s/// reads \\1 as $1 in its replacement, but a
    string evaluated on its own would take it as an octal byte; \\0 is sed's whole match, $&."""
    out = ""
    i = 0
    while i < len(template):
        if template[i] == "\\" and i + 1 < len(template):
            c = template[i + 1]
            out += ("$&" if c == "0" else "${" + c + "}") if c.isdigit() else template[i:i + 2]
            i += 2
        else:
            out += template[i]
            i += 1
    return out


def perl_edit(check, cwd, env, find, template, data, all_matches):
    """perl's s/// with the template as its double-quoted replacement, line by line."""
    template = as_perl_string(template)
    script = ('BEGIN { $r = eval "sub { \\"$ENV{T}\\" }" or die $@ } '
              's/(\\r?\\n)\\z//; $e = $1; ' + ('s/$ENV{F}/$r->()/ge' if all_matches else 's/$ENV{F}/$r->()/e') +
              '; $_ .= $e;')
    result = check.run(["perl", "-pe", script], cwd, dict(env, F=find, T=template), data)
    return result.stdout if result.returncode == 0 else result.stderr


TEMPLATE_CASES = [
    # name, expression, template, input
    ("backslash_groups_swapped", r"(\w+)=(\w+)", r"\2=\1", b"a=b x=yz\n"),
    ("dollar_and_backslash_groups_mixed", r"(\w+)-(\w+)", r"$2\1", b"ab-cd\n"),
    ("upper_until_end", r"(\w+) (\w+)", r"\U$1\E $2", b"foo bar\n"),
    ("lower_whole_match", r"[A-Z]+", r"\L\0", b"ABC dEF\n"),
    ("first_upper_rest_lower", r"(\w+)", r"\u\L$1", b"fOO bAR\n"),
    ("lower_then_first_upper", r"(\w+)", r"\L\u$1", b"fOO bAR\n"),
    ("first_lower_rest_upper", r"(\w+)", r"\l\U$1", b"foo Bar\n"),
    ("upper_then_lower_replaces_it", r"(\w+) (\w+)", r"\U$1\L$2", b"ab CD\n"),
    ("case_of_literal_text", r"x", r"\Uab\Ecd\uef", b"x\n"),
    ("one_shot_waits_over_an_empty_group", r"(a*)(b+)", r"\u$1$2", b"bb\n"),
    ("tab_newline_backslash_dollar", r"(,)", r"\t\\\$\n", b"a,b\n"),
    ("ten_is_group_one_then_zero", r"(a)", r"\10", b"a\n"),
    ("one_shot_inside_lower_is_undone", r"(\w+) (\w+)", r"\L$1 \u$2", b"ABC DEF\n"),
    ("one_shot_right_after_upper_counts", r"(\w+)", r"\U\l$1", b"abc\n"),
    ("first_of_two_one_shots_wins", r"(\w+)", r"\l\u$1", b"Abc\n"),
    ("case_across_groups_and_text", r"(\w)(\w)(\w)", r"\U$1-\E$2-\u$3", b"abc\n"),
    ("crlf_line_end_kept", r"(\w+)", r"\U$1", b"ab\r\ncd\r\n"),
]


def check_templates(check, cases):
    work, env, root = check.folder("templates")
    for name, expression, template, data in TEMPLATE_CASES:
        for all_matches in (False, True):
            args = (["-g"] if all_matches else []) + ["-E", expression, template]
            ours = check.ours(args, work, env, data)
            check.expect(f"template {name}{' -g' if all_matches else ''}",
                         perl_edit(check, work, env, expression, template, data, all_matches),
                         ours.stdout if ours.returncode == 0 else ours.stderr)
    # Random templates from the pieces perl and this program read alike.
    rng = random.Random(22)
    pieces = ["\\U", "\\L", "\\E", "\\u", "\\l", "$1", "\\2", "\\0", "x", "Ab", "-", "\\t", "\\\\", "${2}", "\\$"]
    words = ["foo", "BAR", "bAz", "Qux", "a", "Z", "x1", "9"]
    for case in range(cases):
        template = "".join(rng.choice(pieces) for _ in range(rng.randint(1, 7)))
        line = " ".join(rng.choice(words) for _ in range(rng.randint(2, 6)))
        data = (line + "\n" + line[::-1] + "\n").encode()
        expression = r"(\w+) ?(\w*)"
        perl = perl_edit(check, work, env, expression, template, data, True)
        if b"syntax error at (eval" in perl:
            continue  # perl's own parser refuses some runs of operators ("\\L\\U"); this program does not
        ours = check.ours(["-g", "-E", "--find", expression, "--replace", template], work, env, data)
        check.expect(f"random template {case} {template!r} on {line!r}", perl,
                     ours.stdout if ours.returncode == 0 else ours.stderr)
    # The dialog layout takes a backslash as a byte, as it always did.
    ours = check.ours(["--layout", "dialog", "-E", "(a)(b)", "\\2\\1"], work, env, b"ab\n")
    check.expect("dialog layout keeps backslashes", b"\\2\\1\r\n", ours.stdout)
    ours = check.ours(["-E", "a", "\\q"], work, env, b"a\n")
    check.expect("unknown escape is a usage error", 2, ours.returncode)
    check.expect("unknown escape message", True, b"'\\q' is no escape" in ours.stderr, ours.stderr.decode())
    shutil.rmtree(root)


LINES_INPUT = b"ab one\n\nab two ab\nthree\r\nab four\nfive ab ab\n\nab last"
ADDRESS_CASES = [
    # name, our options, sed's address (GNU sed, -E where the text is an expression)
    ("range", ["--lines", "2:4"], "2,4", False),
    ("open_end", ["--lines", "5:"], "5,$", False),
    ("open_start", ["--lines", ":3"], "1,3", False),
    ("one_line", ["--lines", "3"], "3", False),
    ("past_the_end", ["--lines", "7:99"], "7,99", False),
    ("where_text", ["--where", "two"], "/two/", False),
    ("where_expression", ["-E", "--where", "^ab [ft]"], "/^ab [ft]/", True),
    ("where_ignoring_case", ["-I", "--where", "FOUR"], "/four/I", False),
    ("range_and_where", ["--lines", "2:6", "--where", "ab ab"], "2,6{/ab ab/", False),
]


def check_addresses(check):
    work, env, root = check.folder("addresses")
    for name, options, address, regex in ADDRESS_CASES:
        for flag in ("", "g"):
            sed_script = address + "s/ab/X/" + flag + ("}" if "{" in address else "")
            sed = check.run(["sed"] + (["-E"] if regex else []) + [sed_script], work, env, LINES_INPUT)
            ours = check.ours(options + (["-g"] if flag else []) + ["ab", "X"], work, env, LINES_INPUT)
            check.expect(f"address {name} {sed_script}", sed.stdout, ours.stdout, ours.stderr.decode())
    shutil.rmtree(root)


def check_max_count(check):
    work, env, root = check.folder("max-count")
    for count in (0, 1, 2, 5, 100):
        for all_matches in (False, True):
            script = (f's/ab/($n++ < {count}) ? "X" : $&/ge' if all_matches else
                      f'$n < {count} and s/ab/X/ and $n++')
            perl = check.run(["perl", "-pe", script], work, env, LINES_INPUT)
            ours = check.ours(["-m", str(count)] + (["-g"] if all_matches else []) + ["ab", "X"], work, env,
                              LINES_INPUT)
            check.expect(f"max-count {count}{' -g' if all_matches else ''}", perl.stdout, ours.stdout)
    # Each file counts on its own.
    for name in ("a.txt", "b.txt"):
        with open(os.path.join(work, name), "wb") as f:
            f.write(b"ab ab\nab\n")
    ours = check.ours(["-g", "-m", "2", "-i", "ab", "X", "a.txt", "b.txt"], work, env)
    for name in ("a.txt", "b.txt"):
        with open(os.path.join(work, name), "rb") as f:
            check.expect(f"max-count in each file {name}", b"X X\nab\n", f.read(), ours.stderr.decode())
    shutil.rmtree(root)


# find, replace, input, expected output (-g).
PRESERVE_CASE_CASES = [
    ("snake_find_every_style", "foo_bar", "baz_qux",
     "foo_bar FOO_BAR fooBar FooBar foo-bar FOO-BAR foo bar Foo Bar",
     "baz_qux BAZ_QUX bazQux BazQux baz-qux BAZ-QUX baz qux Baz Qux"),
    ("camel_find_turns_snake_too", "getUserName", "fetchAccountTitle",
     "getUserName get_user_name GET_USER_NAME GetUserName get-user-name",
     "fetchAccountTitle fetch_account_title FETCH_ACCOUNT_TITLE FetchAccountTitle fetch-account-title"),
    ("one_letter_words", "a_b", "x_y", "a_b A_B aB AB a-b A-B", "x_y X_Y xY XY x-y X-Y"),
    ("digits_stay_with_their_word", "utf8_name", "ucs2_title", "utf8_name UTF8_NAME utf8Name Utf8Name",
     "ucs2_title UCS2_TITLE ucs2Title Ucs2Title"),
    ("one_word_find_takes_the_replacements_style", "user", "accountName", "user User USER",
     "accountName AccountName ACCOUNT_NAME"),
    ("one_word_to_one_word", "colour", "color", "colour Colour COLOUR", "color Color COLOR"),
    ("acronym_kept_where_capitalised", "parse_html", "read_XML", "parse_html parseHtml ParseHtml PARSE_HTML",
     "read_XML readXML ReadXML READ_XML"),
    ("acronym_in_find", "HTMLParser", "XmlReader", "HTMLParser html_parser HTML_PARSER htmlParser",
     "XmlReader xml_reader XML_READER xmlReader"),
    ("mixed_style_found_as_typed", "XMLHttp", "JsonFetch", "XMLHttp xml_http", "JsonFetch json_fetch"),
    ("unrelated_case_left_alone", "foo_bar", "baz", "fooBAR FOObar", "fooBAR FOObar"),
]


def check_preserve_case(check):
    work, env, root = check.folder("preserve-case")
    for name, find, replace, line, expected in PRESERVE_CASE_CASES:
        ours = check.ours(["-k", "-g", find, replace], work, env, (line + "\n").encode())
        check.expect(f"preserve-case {name}", (expected + "\n").encode(), ours.stdout, ours.stderr.decode())
        # Lines without the first word pass over in one piece; tiny blocks cut the rest anywhere.
        data = ("no match here\n" + line + "\nnothing\n" + line).encode()
        ours = check.ours(["-k", "-g", "--block-size", "3", find, replace], work, env, data)
        check.expect(f"preserve-case {name} in small blocks",
                     ("no match here\n" + expected + "\nnothing\n" + expected).encode(), ours.stdout)
    ours = check.ours(["-k", find_first := "foo_bar", "baz_qux"], work, env, b"FOO_BAR fooBar\n")
    check.expect(f"preserve-case first only {find_first}", b"BAZ_QUX fooBar\n", ours.stdout)
    ours = check.ours(["-k", "-g", "-w", "user", "member"], work, env, b"user Users USER_ID User\n")
    check.expect("preserve-case whole words", b"member Users USER_ID Member\n", ours.stdout)
    ours = check.ours(["--layout", "dialog", "-k", "a", "b"], work, env, b"a\n")
    check.expect("preserve-case refused in the dialog layout", 2, ours.returncode)
    shutil.rmtree(root)


# The type names used most, some combinations, and the special "all".
TYPE_SELECTIONS = [["-t", name] for name in (
    "c", "cpp", "py", "rust", "go", "java", "js", "ts", "md", "html", "css", "sh", "json", "yaml", "toml", "make",
    "cmake", "license", "docker", "txt", "all")] + [
    ["-t", "c", "-T", "cpp"], ["-t", "py", "-t", "sh"], ["-T", "c"], ["-T", "all"], ["-t", "cpp", "-T", "c"]]

TREE_NAMES = [
    "a.c", "b.h", "c.H", "d.cpp", "e.hpp", "f.cc", "g.cxx", "h.inl", "i.c.in", "j.py", "k.rs", "l.go", "m.java",
    "n.js", "o.jsx", "p.vue", "q.ts", "r.tsx", "s.md", "t.markdown", "u.html", "v.htm", "w.css", "x.sh", "y.bash",
    "z.json", "aa.yaml", "ab.yml", "ac.toml", "Makefile", "makefile", "GNUmakefile", "ad.mk", "ae.mak",
    "CMakeLists.txt", "af.cmake", "LICENSE", "COPYING", "ag-LICENSE.txt", "Dockerfile", "ah.Dockerfile",
    "ai.txt", "aj.unknown", "noext", "sub/ak.c", "sub/deep/al.py", "sub/Makefile.am", "sub/am.zsh", "zshrc",
    "sub/an.hh", "ao.C", "Cargo.lock", "ap.cats",
]


def check_types(check):
    work, env, root = check.folder("types")
    for name in TREE_NAMES:
        path = os.path.join(work, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(b"zz\n")
    for selection in TYPE_SELECTIONS:
        rg = check.run(["rg", "--files"] + selection, work, env)
        ours = check.ours(["-r", "-l"] + selection + ["zz", "yy"], work, env)
        check.expect(f"type {' '.join(selection)}", sorted(rg.stdout.split()), sorted(ours.stdout.split()),
                     ours.stderr.decode())
    rg = check.run(["rg", "--type-list"], work, env)
    # ripgrep's list less its one type of RPM build files, which this program leaves out.
    theirs = rg.stdout.splitlines()
    listed = check.ours(["--type-list"], work, env).stdout.splitlines()
    check.expect("type-list is ripgrep's less one type", [line for line in theirs if line in listed], listed)
    check.expect("type-list leaves out one of ripgrep's types", 1, len(theirs) - len(listed))
    ours = check.ours(["-r", "-l", "-t", "nosuch", "zz", "yy"], work, env)
    check.expect("unknown type status", 2, ours.returncode)
    check.expect("unknown type names it", True, b"unknown file type 'nosuch'" in ours.stderr)
    # A name given is taken whatever its type, as the other walk rules do.
    ours = check.ours(["-l", "-t", "py", "zz", "yy", "a.c"], work, env)
    check.expect("type leaves a given name alone", b"a.c\n", ours.stdout, ours.stderr.decode())
    shutil.rmtree(root)


SED_HABITS = [
    ["s/ab/X/g", "in.txt"],
    ["s|a.|[&]|", "in.txt"],
    ["-e", "s/o\\(ne\\|ur\\)/0/g", "in.txt"],
    ["s/AB/y/gI", "in.txt"],
    ["s/ab\\/\\?/-/g", "in.txt"],
]


def check_suggestions(check):
    """The command shown for a sed habit does what sed does with it: sed's basic expressions, its
    & and its flags turned into an expression, a template and options."""
    work, env, root = check.folder("suggestions")
    data = b"ab one\nAB two\nfour ab/\nabab\n"
    with open(os.path.join(work, "in.txt"), "wb") as f:
        f.write(data)
    for habit in SED_HABITS:
        script = habit[1] if habit[0] == "-e" else habit[0]
        sed = check.run(["sed", script, "in.txt"], work, env)
        ours = check.ours(habit, work, env)
        check.expect(f"habit {habit} status", 2, ours.returncode)
        lines = ours.stderr.decode().splitlines()
        prefix = "tarnwick-cli: probably meant: "
        meant = [line[len(prefix):] for line in lines if line.startswith(prefix)]
        if not meant:
            check.expect(f"habit {habit} suggestion", "a suggestion", ours.stderr.decode())
            continue
        suggested = shlex.split(meant[0])[1:]
        result = check.ours(suggested, work, env)
        check.expect(f"habit {habit} as {meant[0]}", sed.stdout, result.stdout, result.stderr.decode())
    shutil.rmtree(root)


# The tasks typed most, the short way here and in sd: (name, sd's arguments, ours), each on a file
# in place and as a filter. sd replaces every match and reads expressions unless -s is given.
SD_TASKS = [
    ("word_everywhere", ["colour", "color"], ["-g", "colour", "color"]),
    ("text_with_a_dot", ["-s", "v1.2", "v1.3"], ["-g", "v1.2", "v1.3"]),
    ("swap_with_groups", [r"(\w+)=(\w+)", "$2=$1"], ["-E", "-g", r"(\w+)=(\w+)", "$2=$1"]),
    ("braced_group", [r"(\d+)px", "${1}em"], ["-E", "-g", r"(\d+)px", "${1}em"]),
    ("ignore_case", ["-f", "i", "error", "warning"], ["-I", "-g", "error", "warning"]),
    ("whole_words", ["-f", "w", "cat", "dog"], ["-w", "-g", "cat", "dog"]),
]
SD_TEXT = b"colour v1.2 a=b x=yz 12px 3px\nError ERROR cat concat cat\r\nv1x2 colours\n\nlast colour"


def check_short_tasks(check):
    """A fix in one file, a filter and a rename across a tree, typed the short way, beside sd
    (in place and as a filter) and ripgrep (which files hold the text)."""
    work, env, root = check.folder("short-tasks")
    for name, sd_args, our_args in SD_TASKS:
        sd = check.run(["sd"] + sd_args, work, env, SD_TEXT)
        ours = check.ours(our_args, work, env, SD_TEXT)
        check.expect(f"filter like sd {name}", sd.stdout, ours.stdout, ours.stderr.decode())
        for tool, args in (("sd", ["sd"] + sd_args), ("ours", [check.program, "-i"] + our_args)):
            with open(os.path.join(work, f"{tool}.txt"), "wb") as f:
                f.write(SD_TEXT)
            check.run(args + [f"{tool}.txt"], work, env)
        with open(os.path.join(work, "sd.txt"), "rb") as a, open(os.path.join(work, "ours.txt"), "rb") as b:
            check.expect(f"in place like sd {name}", a.read(), b.read())
    tree = os.path.join(work, "tree")
    for name, text in (("a.txt", b"colour\n"), ("src/b.c", b"no\n"), ("src/c.md", b"a colour\n"),
                       ("src/deep/d.py", b"colours\n"), (".hidden", b"colour\n")):
        os.makedirs(os.path.dirname(os.path.join(tree, name)), exist_ok=True)
        with open(os.path.join(tree, name), "wb") as f:
            f.write(text)
    rg = check.run(["rg", "-l", "colour"], tree, env)
    ours = check.ours(["-r", "-l", "colour", "color"], tree, env)
    check.expect("tree files like rg -l", sorted(rg.stdout.split()), sorted(ours.stdout.split()))
    check.ours(["-r", "-i", "-g", "colour", "color"], tree, env)
    check.expect("tree renamed in place", b"", check.run(["rg", "-l", "colour"], tree, env).stdout)
    shutil.rmtree(root)


def check_replace_taken_for_the_input(check):
    """`FIND FILE` with the replacement left out, typed at a terminal: refused with the command
    meant, instead of waiting for text on the terminal; from a pipe it is a plain run."""
    work, env, root = check.folder("terminal")
    primary, secondary = os.openpty()
    try:
        ours = subprocess.run([check.program, "-g", "old", "f.txt"], cwd=work, env=env, stdin=secondary,
                              capture_output=True, timeout=TIMEOUT)
    finally:
        os.close(primary)
        os.close(secondary)
    check.expect("terminal input status", 2, ours.returncode)
    check.expect("terminal input suggestion", True,
                 b"probably meant: tarnwick-cli -g old NEW f.txt\n" in ours.stderr, ours.stderr.decode())
    ours = check.ours(["-g", "old", "f.txt"], work, env, b"old\n")
    check.expect("piped input is a run", b"f.txt\n", ours.stdout, ours.stderr.decode())
    shutil.rmtree(root)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--cases", type=int, default=150)
    options = parser.parse_args()
    check = Check(os.path.abspath(options.program))
    check_templates(check, options.cases)
    check_addresses(check)
    check_max_count(check)
    check_preserve_case(check)
    if shutil.which("rg"):
        check_types(check)
    else:
        check.failures.append("FAIL ripgrep (rg) is not installed: tools/setup.sh installs it")
    check_suggestions(check)
    check_replace_taken_for_the_input(check)
    if shutil.which("sd") and shutil.which("rg"):
        check_short_tasks(check)
    else:
        check.failures.append("FAIL sd or rg is not installed: tools/setup.sh installs them")
    for failure in check.failures:
        print(failure)
    print(f"{check.count - len(check.failures)} of {check.count} checks passed")
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""tarnwick-cli as a Unix filter: the awkward-byte table in both layouts with the exact bytes,
differential runs against GNU sed (LC_ALL=C) for the find text and against perl for the spans,
standard input from a pipe, a FIFO and /dev/stdin, and a reader that goes away (`| head -1`).

Usage: filter_check.py --program CLI [--runner WRAPPER] [--cases N] [--seed S] [--windows]
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile

DIALOG = ["--layout", "dialog"]

# Name, input, then the exact output of `--find ab --replace X` in the keep and the dialog layout.
AWKWARD = [
    ("lone_cr", b"ab\rab\n", b"X\rab\n", b"Xab\r\n"),
    ("cr_cr_lf", b"ab\r\r\nab\n", b"X\r\r\nX\n", b"X\r\nX\r\n"),
    ("byte_26_at_line_start", b"ab\n\x1aab\nab\n", b"X\n\x1aX\nX\n", b"X\r\n"),
    ("byte_26_inside", b"a\x1abab\n", b"a\x1abX\n", b"a\x1abX\r\n"),
    ("nul", b"a\x00ab\x00\n", b"a\x00X\x00\n", b"a\x00X\x00\r\n"),
    ("no_final_line_end", b"x\nab", b"x\nX", b"x\r\nX\r\n"),
    ("only_line_ends", b"\n\r\n\n", b"\n\r\n\n", b""),
    ("empty_file", b"", b"", b""),
    ("empty_lines_kept", b"ab\n\n\nab\r\n\r\n", b"X\n\n\nX\r\n\r\n", b"X\r\nX\r\n"),
]
BLOCKS = [1, 2, 3, 5, 8, 64, 128, 4096, 131072]


class Runner:
    def __init__(self, program, runner):
        self.command = ([runner] if runner else []) + [program]

    def run(self, args, **kwargs):
        kwargs.setdefault("stdout", subprocess.PIPE)
        kwargs.setdefault("stderr", subprocess.PIPE)
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        return subprocess.run(self.command + ["--no-progress"] + args, timeout=120, **kwargs)


def check_awkward(runner, folder, blocks):
    problems = []
    path = os.path.join(folder, "awkward.txt")
    for name, data, keep, dialog in AWKWARD:
        with open(path, "wb") as f:
            f.write(data)
        for layout, expected in (([], keep), (DIALOG, dialog)):
            for block in blocks:
                result = runner.run(layout + ["--block-size", str(block), "--find", "ab", "--replace", "X", path])
                if result.returncode != 0 or result.stdout != expected:
                    problems.append(f"{name} {layout or 'keep'} block {block}: exit {result.returncode}, "
                                    f"{result.stdout!r}, expected {expected!r} {result.stderr!r}")
    return problems


PIECES = [b"a", b"b", b"c", b"ab", b"ba", b"x", b"[", b"]", b"\n", b"\r\n", b"\r", b"\x1a", b"\x00", b" "]
TEXTS = [b"a", b"b", b"ab", b"ba", b"aa", b"abc", b"[", b"]", b"x", b"a b", b"\x1a", b"c]"]
REPLACEMENTS = [b"X", b"", b"&", b"ab", b"--", b"\\"]


def perl_quote(text):
    return "".join("\\x%02x" % byte for byte in text)


def sed_escape(text, replacement=False):
    out = ""
    for byte in text:
        ch = chr(byte)
        if ch in "\\/&" or (not replacement and ch in ".[]*^$"):
            out += "\\" + ch
        else:
            out += ch
    return out


def random_input(rnd):
    return b"".join(rnd.choice(PIECES) for _ in range(rnd.randint(0, 80)))


def check_against_sed(runner, folder, rnd, cases):
    """--find F --replace R == sed 's/F/R/', and with -g == sed 's/F/R/g' (texts without CR or LF)."""
    problems = []
    path = os.path.join(folder, "sed.txt")
    for number in range(cases):
        data = random_input(rnd)
        find, replacement = rnd.choice(TEXTS), rnd.choice(REPLACEMENTS)
        every = rnd.random() < 0.5
        block = rnd.choice(BLOCKS)
        with open(path, "wb") as f:
            f.write(data)
        script = "s/%s/%s/%s" % (sed_escape(find), sed_escape(replacement, True), "g" if every else "")
        want = subprocess.run(["sed", script.encode("latin-1"), path], capture_output=True,
                              env=dict(os.environ, LC_ALL="C")).stdout
        args = ["--block-size", str(block), "--find", find.decode("latin-1")]
        args += ["--replace", replacement.decode("latin-1")] if replacement else ["--delete"]
        args += (["-g"] if every else []) + [path]
        got = runner.run([a.encode("latin-1") for a in args])
        if got.returncode != 0 or got.stdout != want:
            problems.append(f"sed case {number}: {script!r} block {block} on {data!r}: got {got.stdout!r} "
                            f"(exit {got.returncode}), sed {want!r}")
            if len(problems) >= 5:
                break
    return problems


def perl_program(begin, end, include, every):
    """The span rules as perl says them: the markers are consumed, so the search goes on after the
    end marker; a begin marker alone runs to the end of the line, not into its CR LF."""
    b, e = perl_quote(begin), perl_quote(end)
    flags = "g" if every else ""
    if begin and end:
        return (f"s/{b}.*?{e}/R/{flags}" if include else f"s/({b}).*?({e})/$1R$2/{flags}")
    if end:
        return f"s/^.*?{e}/R/" if include else f"s/^.*?({e})/R$1/"
    tail = r"(?=\r\n\z|\n\z|\z)"
    return f"s/{b}.*?{tail}/R/s" if include else f"s/({b}).*?{tail}/$1R/s"


def check_against_perl(runner, folder, rnd, cases):
    problems = []
    path = os.path.join(folder, "perl.txt")
    markers = [b"[", b"]", b"a", b"ab", b"x", b"|", b"\x1a"]
    for number in range(cases):
        data = random_input(rnd)
        begin, end = rnd.choice(markers + [b""]), rnd.choice(markers + [b""])
        if not begin and not end:
            begin = b"["
        include, every = rnd.random() < 0.5, rnd.random() < 0.5
        block = rnd.choice(BLOCKS)
        with open(path, "wb") as f:
            f.write(data)
        program = perl_program(begin, end, include, every)
        want = subprocess.run(["perl", "-pe", program, path], capture_output=True,
                              env=dict(os.environ, LC_ALL="C")).stdout
        args = ["--block-size", str(block), "--begin", begin.decode("latin-1"), "--end=" + end.decode("latin-1"),
                "--include" if include else "--no-include", "--replace", "R"] + (["-g"] if every else []) + [path]
        got = runner.run([a.encode("latin-1") for a in args])
        if got.returncode != 0 or got.stdout != want:
            problems.append(f"perl case {number}: {program!r} block {block} on {data!r}: got {got.stdout!r} "
                            f"(exit {got.returncode}), perl {want!r}")
            if len(problems) >= 5:
                break
    return problems


def check_streams(runner, folder, windows):
    """Standard input read to its end from a pipe, a FIFO and /dev/stdin, in both layouts."""
    problems = []
    data = b"ab\n\nx ab\r\nab"
    keep, dialog = b"X\n\nx X\r\nX", b"X\r\nx X\r\nX\r\n"
    ways = [("pipe_no_name", []), ("pipe_dash", ["-"]), ("pipe_dash_to_dash", ["-", "-"])]
    if not windows:
        ways.append(("dev_stdin", ["/dev/stdin"]))
    for name, names in ways:
        for layout, expected in (([], keep), (DIALOG, dialog)):
            result = runner.run(layout + ["--find", "ab", "--replace", "X"] + names, input=data, stdin=None)
            if result.returncode != 0 or result.stdout != expected or result.stderr:
                problems.append(f"{name} {layout or 'keep'}: exit {result.returncode}, {result.stdout!r}, "
                                f"{result.stderr!r}, expected {expected!r}")
    if not windows:
        fifo = os.path.join(folder, "fifo")
        os.mkfifo(fifo)
        writer = subprocess.Popen(["sh", "-c", 'printf "ab\\nab" > "$1"', "sh", fifo])
        result = runner.run(["--find", "ab", "--replace", "X", fifo])
        writer.wait(timeout=60)
        if result.returncode != 0 or result.stdout != b"X\nX":
            problems.append(f"fifo: exit {result.returncode}, {result.stdout!r}, {result.stderr!r}")
        os.unlink(fifo)
        # A replacement file that is a pipe has no size either: it was once taken for empty, and
        # the run wrote nothing and ended with 0.
        path = os.path.join(folder, "three.txt")
        with open(path, "wb") as f:
            f.write(b"a\nb\na\na\n")
        # Under --ring too: a pipe cannot be read round again, and every later match once lost its span.
        for layout in ([], DIALOG, ["--ring"], DIALOG + ["--ring"]):
            result = runner.run(layout + ["--find", "a", "--replace-file", "/dev/stdin", path], input=b"R1\nR2\n",
                                stdin=None)
            wanted = b"R1\r\nb\r\nR2\r\n" if DIALOG[0] in layout else b"R1\nb\nR2\n"
            if result.returncode != 1 or result.stdout != wanted or b"End of Replace file" not in result.stderr:
                problems.append(f"replace_file_from_a_pipe {layout or 'keep'}: exit {result.returncode}, "
                                f"{result.stdout!r}, {result.stderr!r}, expected {wanted!r} and End of Replace file")
        # An empty pipe is read to its end too: a normal run, nothing written.
        out = os.path.join(folder, "out.txt")
        result = runner.run(["--find", "ab", "--replace", "X", "--stats", "-", out], input=b"", stdin=None)
        if result.returncode != 0 or not os.path.exists(out) or os.path.getsize(out) != 0:
            problems.append(f"empty_pipe: exit {result.returncode}, {result.stderr!r}")
    return problems


def check_reader_gone(runner, folder):
    """`tarnwick-cli ... | head -1`: exit 141 and nothing on standard error, in both layouts."""
    problems = []
    path = os.path.join(folder, "big.txt")
    with open(path, "wb") as f:
        f.write(b"a line with ab in it\n" * 500000)
    command = " ".join(runner.command)
    for layout in ([], DIALOG):
        shell = f'{command} --no-progress {" ".join(layout)} --find ab --replace X "$1" | head -1 >/dev/null; ' \
                'echo "${PIPESTATUS[0]}"'
        result = subprocess.run(["bash", "-c", shell, "bash", path], capture_output=True, timeout=120)
        if result.stdout.strip() != b"141" or result.stderr:
            problems.append(f"head_1 {layout or 'keep'}: status {result.stdout!r}, stderr {result.stderr!r}")
    return problems


def check_threads(runner, folder):
    """-j on a file of 64 MB or more: the same bytes as one thread and as sed."""
    problems = []
    path = os.path.join(folder, "big.txt")
    rnd = random.Random(5)
    lines = [b"x" * rnd.randint(0, 300) + (b"ab" if rnd.random() < 0.3 else b"") + b"y" * rnd.randint(0, 50)
             + rnd.choice([b"\n", b"\r\n"]) for _ in range(2000)]
    block = b"".join(lines)
    with open(path, "wb") as f:
        for _ in range(65 * 1024 * 1024 // len(block) + 1):
            f.write(block)
        f.write(b"ab no line end")
    # Few matches (the first and the last bytes): the threads that write at once, the same bytes.
    sparse = os.path.join(folder, "sparse.txt")
    with open(sparse, "wb") as f:
        f.write(b"ab" + block.replace(b"ab", b"") * (65 * 1024 * 1024 // len(block) + 1) + b"ab")
    def sed(source):
        return subprocess.run(["sed", "s/ab/X/g", source], capture_output=True, env=dict(os.environ, LC_ALL="C")).stdout
    want = sed(path)
    out_file = os.path.join(folder, "out.txt")
    for name, source, extra in (("threads_file", path, ["-j", "4", path, out_file]),
                                ("threads_standard_output", path, ["-j", "3", path]),
                                ("threads_sparse", sparse, ["-j", "4", sparse, out_file])):
        result = runner.run(["-g", "--find", "ab", "--replace", "X", "--stats"] + extra)
        got = result.stdout if len(extra) == 3 else open(extra[-1], "rb").read()
        expected = want if source == path else sed(source)
        if result.returncode != 0 or got != expected:
            problems.append(f"{name}: exit {result.returncode}, {len(got)} bytes, sed {len(expected)}, {result.stderr!r}")
    # Standard output redirected to a file is written at positions, after what it held, and not
    # when the shell opened it for appending.
    out = os.path.join(folder, "redirected.txt")
    command = " ".join(runner.command)
    for name, redirect in (("threads_redirected", ">"), ("threads_appended", ">>")):
        with open(out, "wb") as f:
            f.write(b"before\n")
        shell = f'{{ [ "$3" = ">" ] && printf "before\\n"; {command} --no-progress -j 4 -g --find ab --replace X "$1"; }} {redirect} "$2"'
        result = subprocess.run(["bash", "-c", shell, "bash", path, out, redirect], capture_output=True)
        got = open(out, "rb").read()
        if result.returncode != 0 or got != b"before\n" + want:
            problems.append(f"{name}: exit {result.returncode}, {len(got)} bytes, {result.stderr!r}")
    os.unlink(out)
    os.unlink(path)
    os.unlink(sparse)
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--runner", default=None)
    parser.add_argument("--cases", type=int, default=1500)
    parser.add_argument("--seed", type=int, default=20261222)
    parser.add_argument("--windows", action="store_true")
    options = parser.parse_args()
    runner = Runner(os.path.abspath(options.program), options.runner and os.path.abspath(options.runner))
    rnd = random.Random(options.seed)
    results = {}
    with tempfile.TemporaryDirectory(prefix="tarnwick-filter-") as folder:
        results["awkward_bytes"] = check_awkward(runner, folder, BLOCKS[:3] + BLOCKS[-2:] if options.windows else BLOCKS)
        results["streams"] = check_streams(runner, folder, options.windows)
        if not options.windows:
            results["against_sed"] = check_against_sed(runner, folder, rnd, options.cases)
            results["against_perl"] = check_against_perl(runner, folder, rnd, options.cases)
            results["reader_gone"] = check_reader_gone(runner, folder)
            results["threads"] = check_threads(runner, folder)
        else:
            results["against_sed"] = check_against_sed(runner, folder, rnd, options.cases) if shutil.which("sed") else []
            results["reader_gone_under_wine"] = check_reader_gone(runner, folder)
    failed = {name: problems for name, problems in results.items() if problems}
    for name, problems in failed.items():
        print(f"FAIL {name}")
        for problem in problems[:10]:
            print(f"    {problem}")
    print(f"{len(results) - len(failed)} of {len(results)} checks passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

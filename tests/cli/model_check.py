#!/usr/bin/env python3
"""Random runs of tarnwick-cli checked against a small model of the program written here from its
rules, so that a fault that no hand-picked case foresaw still shows: lines straddling every block
size, CR, LF and byte 26 anywhere, markers that begin with a dash, ring, append over old content
with byte 26 in its tail, every validation message.

Usage: model_check.py --program CLI [--runner WRAPPER] [--cases N] [--seed S]
Prints the first failing cases with the model's and the program's answers; exits 1 on any failure.
"""
import argparse
import os
import random
import subprocess
import sys
import tempfile

END_OF_TEXT = 26
APPEND_WINDOW = 128


def lines_of(data):
    """Lines as the program reads them: LF ends a line, every CR is left out (before LF it is part
    of the line end, elsewhere it is dropped), a byte 26 where a line would begin ends the text."""
    lines, pos = [], 0
    while pos < len(data) and data[pos] != END_OF_TEXT:
        lf = data.find(b"\n", pos)
        raw = data[pos:] if lf < 0 else data[pos:lf]
        lines.append(raw.replace(b"\r", b""))
        if lf < 0:
            break
        pos = lf + 1
    return lines


def span(case, line):
    """The replaced part of the line as (start, stop), or None when the line does not match."""
    find, begin, end, include = case["find"], case["begin"], case["end"], case["include"]
    if case["mode"] == "text":
        p = line.find(find)
        return None if p < 0 else (p, p + len(find))
    if begin and end:
        p = line.find(begin)
        q = -1 if p < 0 else line.find(end, p + len(begin))
        if q < 0:
            return None
        return (p, q + len(end)) if include else (p + len(begin), q)
    if end:
        q = line.find(end)
        if q < 0:
            return None
        return (0, q + len(end)) if include else (0, q)
    p = line.find(begin)
    if p < 0:
        return None
    return (p, len(line)) if include else (p + len(begin), len(line))


def appended_to(old):
    """An existing output after the preparation for appending: cut at the first byte 26 of its
    last 128 bytes."""
    window = old[-APPEND_WINDOW:]
    cut = window.find(bytes([END_OF_TEXT]))
    return old if cut < 0 else old[: len(old) - len(window) + cut]


def expected(case, data, replacement_file, old):
    """(exit status, message or None, output file bytes or None when there is none)."""
    if case["mode"] == "text" and not case["find"]:
        return 1, "Text is empty", old
    if case["mode"] == "brackets" and not case["begin"] and not case["end"]:
        return 1, "Begin & End texts is empty", old
    if case["string"] and not case["replace"]:
        return 1, "Text is empty", old
    out = appended_to(old) if case["append"] and old is not None else b""
    if (not case["string"] and not replacement_file) or not data:
        return 0, None, out
    line_end = b"\n" if case["lf"] else b"\r\n"
    replacements, taken = lines_of(replacement_file), 0
    for line in lines_of(data):
        if not line:
            continue
        if not case["string"] and taken >= len(replacements):
            if not case["ring"]:
                # Appended lines stay; a rewritten OUTPUT is replaced only by a run that ends well.
                return 1, "End of Replace file", out if case["append"] else old
            taken = 0
        found = span(case, line)
        if found:
            if case["string"]:
                value = case["replace"]
            else:
                # A replacement file that holds no line at all yields empty lines.
                value = replacements[taken] if taken < len(replacements) else b""
                taken += 1
            out += line[: found[0]] + value + line[found[1]:] + line_end
        elif case["unchanged"]:
            out += line + line_end
    return 0, None, out


PIECES = [b"a", b"b", b"x", b"[", b"]", b"|", b"-", b"\r", b"\n", b"\r\n", b"\r\n", b"\x1a", b"ab"]
MARKERS = [b"", b"[", b"]", b"|", b"ab", b"-", b"--", b"a", b"x[", b"-->"]


def random_case(rnd):
    case = dict(
        mode=rnd.choice(["text", "brackets"]), find=rnd.choice(MARKERS), begin=rnd.choice(MARKERS),
        end=rnd.choice(MARKERS), include=rnd.random() < 0.5, string=rnd.random() < 0.5,
        replace=rnd.choice([b"", b"R", b"-1", b"[z]", b"--"]), ring=rnd.random() < 0.5,
        append=rnd.random() < 0.3, unchanged=rnd.random() < 0.7, lf=rnd.random() < 0.2,
        block=rnd.choice([1, 2, 3, 7, 128, 65536]))
    text = lambda parts: b"".join(rnd.choice(PIECES) for _ in range(rnd.randint(0, parts)))
    long_lines = rnd.random() < 0.2
    data = text(600 if long_lines else 40)
    if long_lines:
        data += b"x" * rnd.randint(0, 300) + text(20)
    old = text(200) if rnd.random() < 0.6 else None
    return case, data, text(20), old


def arguments(case, replacement_path):
    # The model holds the dialog's rules for writing lines.
    args = ["--layout", "dialog", "--no-progress", "--block-size", str(case["block"])]
    if case["mode"] == "text":
        args += ["--find", case["find"].decode()]
    else:
        args += ["--begin", case["begin"].decode(), "--end=" + case["end"].decode()]
    args.append("--include" if case["include"] else "--no-include")
    args += ["--replace", case["replace"].decode()] if case["string"] else ["--replace-file", replacement_path]
    if case["ring"]:
        args.append("--ring")
    if case["append"]:
        args.append("--append")
    if not case["unchanged"]:
        args.append("--no-unchanged")
    if case["lf"]:
        args += ["--eol", "lf"]
    return args


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--runner", default=None)
    parser.add_argument("--cases", type=int, default=2000)
    parser.add_argument("--seed", type=int, default=20261222)
    options = parser.parse_args()
    rnd = random.Random(options.seed)
    prefix = [options.runner] if options.runner else []
    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        paths = [os.path.join(folder, name) for name in ("in.txt", "replace.txt", "out.txt")]
        input_path, replacement_path, output_path = paths
        for number in range(options.cases):
            case, data, replacement_file, old = random_case(rnd)
            with open(input_path, "wb") as f:
                f.write(data)
            with open(replacement_path, "wb") as f:
                f.write(replacement_file)
            if os.path.exists(output_path):
                os.remove(output_path)
            if old is not None:
                with open(output_path, "wb") as f:
                    f.write(old)
            argv = prefix + [options.program] + arguments(case, replacement_path) + ["--", input_path, output_path]
            run = subprocess.run(argv, capture_output=True)
            output = open(output_path, "rb").read() if os.path.exists(output_path) else None
            status, message, want = expected(case, data, replacement_file, old)
            said = run.stderr.decode(errors="replace").strip()
            said_right = said == "" if message is None else said.startswith("tarnwick-cli: " + message)
            if run.returncode == status and output == want and said_right:
                continue
            failures += 1
            if failures <= 5:
                print(f"case {number}: {case}\n  input {data!r}\n  replacement file {replacement_file!r}\n  old output {old!r}")
                print(f"  expected: exit {status}, {message!r}, output {want!r}")
                print(f"  actual:   exit {run.returncode}, {said!r}, output {output!r}")
    print(f"{options.cases - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

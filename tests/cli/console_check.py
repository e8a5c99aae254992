#!/usr/bin/env python3
"""--interactive of tarnwick-cli.exe at a console, as a user at a terminal meets it: the program
runs under Wine with a pty for its console, each question is answered by a key, and the file is
compared after. Windows replaces a file only when nothing holds it open: a question that kept
the file open for its context lines made every accepted edit fail there."""
import argparse
import os
import pty
import re
import select
import shutil
import sys
import tempfile
import time

PROMPT = b"Replace this? [y,n,a,d,A,q,?]"
ESCAPES = re.compile(rb"\x1b\[[?0-9;]*[A-Za-z]")


def run_at_console(command, folder, keys, wait=120):
    """The status, and what the console showed without its escapes."""
    pid, master = pty.fork()
    if pid == 0:
        try:
            os.chdir(folder)
            os.execvp(command[0], command)
        finally:
            os._exit(127)
    seen = b""
    keys = list(keys)
    asked = len(keys)
    deadline = time.time() + wait
    while time.time() < deadline:
        ready, _, _ = select.select([master], [], [], 1)
        if not ready:
            continue
        try:
            data = os.read(master, 65536)
        except OSError:
            break
        if not data:
            break
        seen += data
        shown = ESCAPES.sub(b"", seen)
        if keys and shown.count(PROMPT) > asked - len(keys):
            os.write(master, keys.pop(0))
    _, status = os.waitpid(pid, 0)
    os.close(master)
    return os.waitstatus_to_exitcode(status), ESCAPES.sub(b"", seen)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--runner", required=True)
    options = parser.parse_args()
    plain = b"one a\r\ntwo a\r\n"
    # UTF-16 as Windows writes it: the questions show its lines, the answers are written in it.
    wide_le = b"\xff\xfe" + "café a\r\ntwo a\r\n".encode("utf-16-le")
    wide_be = b"\xfe\xff" + "café a\r\ntwo a\r\n".encode("utf-16-be")
    rows = [
        # name, arguments, keys, what a.txt holds before and after
        ("interactive_in_place_at_a_console", ["--find", "a", "--replace", "A", "-p", "-i", "a.txt"], [b"n", b"y"],
         plain, b"one a\r\ntwo A\r\n"),
        ("interactive_across_lines_at_a_console",
         ["--multiline", "-g", "--begin", "o", "--end", "t", "--replace", "-", "-p", "-i", "a.txt"], [b"y"],
         plain, b"-wo a\r\n"),
        ("interactive_utf16_at_a_console", ["--find", "a", "--replace", "A", "-p", "-g", "-i", "a.txt"],
         [b"n", b"y", b"y"], wide_le, b"\xff\xfe" + "café A\r\ntwo A\r\n".encode("utf-16-le")),
        ("interactive_utf16_across_lines_at_a_console",
         ["--multiline", "-E", "--find", "a\\r\\nt", "--replace", "-", "-p", "-i", "a.txt"], [b"y"], wide_be,
         b"\xfe\xff" + "café -wo a\r\n".encode("utf-16-be")),
    ]
    failed = 0
    for name, args, keys, before, expected in rows:
        with tempfile.TemporaryDirectory(prefix="tarnwick-console-") as folder:
            with open(os.path.join(folder, "a.txt"), "wb") as f:
                f.write(before)
            status, shown = run_at_console([os.path.abspath(options.runner), os.path.abspath(options.program)] + args, folder, keys)
            held = open(os.path.join(folder, "a.txt"), "rb").read()
            problems = []
            if status != 0:
                problems.append(f"exit {status}: {shown[-300:]!r}")
            if held != expected:
                problems.append(f"a.txt holds {held!r}, expected {expected!r}")
            if shown.count(PROMPT) != len(keys) or b"@@ a.txt:1 @@" not in shown:
                problems.append(f"asked {shown.count(PROMPT)} times for {len(keys)} keys: {shown[-400:]!r}")
            if problems:
                failed += 1
                print(f"FAIL {name}")
                for problem in problems:
                    print(f"    {problem}")
    print(f"{len(rows) - failed} of {len(rows)} cases passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

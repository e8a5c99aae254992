#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora (fuzz/corpus/TARGET/) from the test tables: the argument
lists and the files of the end-to-end cases, and the lines of the rewriter's table.

    tools/fuzz_seeds.py        # rewrites the seeds; run after the tables change
"""
import hashlib
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "cli"))
import cli_cases  # noqa: E402


def write(target, data):
    folder = os.path.join(ROOT, "fuzz", "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, hashlib.sha1(data).hexdigest()[:16]), "wb") as f:
        f.write(data)


def main():
    for row in cli_cases.cases(False) + cli_cases.cases(True):
        write("fuzz_arguments", b"\0".join(arg.encode("latin-1") for arg in row.args))
        for data in row.files.values():
            for target in ("fuzz_line_reader", "fuzz_job", "fuzz_keep_layout", "fuzz_rewriter"):
                write(target, data[:4096])
    import filter_check  # noqa: E402
    for _, data, _, _ in filter_check.AWKWARD:
        write("fuzz_keep_layout", data)
        write("fuzz_line_reader", data)
    # The rewriter's table: every quoted text of a row, joined.
    table = open(os.path.join(ROOT, "tests", "engine", "line_rewriter_test.cpp"), encoding="latin-1").read()
    for row in re.findall(r'^\s*\{"\w+", (".*?)\},?$', table, re.M):
        texts = re.findall(r'"((?:[^"\\]|\\.)*)"', row)
        write("fuzz_rewriter", "\x01".join(texts).encode("latin-1"))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""tarnwick-cli --encoding against Python's codecs and sed as the reference: UTF-16 files (LE and
BE, with a byte order mark and without, with --encoding) decoded, edited by sed, encoded again,
at random small block sizes down to 1 so that CR LF pairs and surrogate pairs are split across
reads; a table of awkward UTF-16 inputs at every block size from 1 to 9; UTF-8 byte order marks;
8-bit code pages; -r finding UTF-16 files; -E, -I and -w by Unicode's rules in UTF-8 and UTF-16
text and by ASCII's in bytes, against Python's re; and refusals, which must leave every file byte
for byte.

    encodings_check.py --program build/native/cli/tarnwick-cli --cases 200
    encodings_check.py --program build/win32/cli/tarnwick-cli.exe --runner tools/wine-run.sh --cases 20
"""

import argparse
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import unicodedata

TIMEOUT = 120
BLOCKS = [1, 2, 3, 4, 5, 7, 13, 64, None]
MARKS = {"utf-16-le": b"\xff\xfe", "utf-16-be": b"\xfe\xff"}
# Characters whose units hold a 0A or 0D byte that is no line end (U+010A, U+0A00, U+0D0A), a
# surrogate pair, and the line ends themselves.
ALPHABET = ["a", "b", "c", " ", "é", "☃", "😀", "\u010a", "\u0a00", "\u0d0a", "\r", "\n", "\r\n", "ab"]
NEEDLES = ["a", "ab", "é", "☃", "😀", "\u010a", "\u0a00", "b😀", "\u0d0a"]
REPLACEMENTS = ["", "X", "ü", "😀😀", "\u0a0a", "long replacement"]


def word_class():
    """--word's word characters in Unicode text as a class of Python's re: letters, numbers, marks
    and '_'."""
    ranges = []
    for point in range(sys.maxunicode + 1):
        if point == 0x5F or unicodedata.category(chr(point))[0] in "LNM":
            if ranges and ranges[-1][1] == point - 1:
                ranges[-1][1] = point
            else:
                ranges.append([point, point])
    return "[%s]" % "".join("\\U%08x-\\U%08x" % (low, high) for low, high in ranges)


def python_edit(text, find, regex, replacement, ignore_case, word_character, ascii_rules):
    """The reference for -E, -I and -w: Python's re over each line without its LF or CR LF, every
    match replaced; Unicode's rules, or with ascii_rules ASCII's over bytes given as Latin-1
    characters. word_character: the class of the word rule, or None without -w."""
    expression = find if regex else re.escape(find)
    if word_character:
        expression = "(?<!%s)(?:%s)(?!%s)" % (word_character, expression, word_character)
    flags = (re.IGNORECASE if ignore_case else 0) | (re.ASCII if ascii_rules else 0)
    compiled = re.compile(expression, flags)
    pieces = text.split("\n")
    out = []
    for number, piece in enumerate(pieces):
        end = "\n" if number < len(pieces) - 1 else ""
        if end and piece.endswith("\r"):
            piece, end = piece[:-1], "\r\n"
        out.append(compiled.sub(replacement, piece) + end)
    return "".join(out)


class Runner:
    def __init__(self, program, runner, folder):
        self.prefix = ([runner] if runner else []) + [program]
        # Wine turns the arguments into the wide command line by the locale: UTF-8, as given.
        self.env = dict(os.environ, TMPDIR=folder, HOME=folder, LC_ALL="C.UTF-8")

    def run(self, args, cwd, data=None):
        return subprocess.run(self.prefix + args, cwd=cwd, input=data, stdin=None if data is not None else
                              subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT, env=self.env)


def sed_edit(text, needle, replacement, all_matches):
    """The reference edit: sed over the text in UTF-8, the needle and replacement quoted."""
    def quoted(part, special):
        return "".join("\\" + c if c in special else c for c in part)
    script = "s/%s/%s/%s" % (quoted(needle, "\\/.*[]^$"), quoted(replacement, "\\/&"), "g" if all_matches else "")
    result = subprocess.run(["sed", script], input=text.encode("utf-8"), capture_output=True, timeout=TIMEOUT,
                            env=dict(os.environ, LC_ALL="C.UTF-8"))
    if result.returncode != 0:
        raise RuntimeError("sed failed: " + result.stderr.decode(errors="replace"))
    return result.stdout.decode("utf-8")


def line_edit(text, needle, replacement, all_matches):
    """The reference for texts sed takes otherwise: each line's text without its LF or CR LF."""
    out = []
    pieces = text.split("\n")
    lines = [piece + "\n" for piece in pieces[:-1]] + ([pieces[-1]] if pieces[-1] else [])
    for line in lines:
        end = "\r\n" if line.endswith("\r\n") else "\n" if line.endswith("\n") else ""
        body = line[:len(line) - len(end)]
        out.append(body.replace(needle, replacement, -1 if all_matches else 1) + end)
    return "".join(out)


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

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def expect(self, name, got, wanted, detail=""):
        self.count += 1
        if got != wanted:
            self.failures.append("%s\n  expected %r\n  actual   %r%s" % (name, wanted, got, detail))

    def edit(self, name, args, data, block=None):
        """Runs on a copy of data as INPUT to standard output; gives (status, stdout, stderr)."""
        self.write("input", data)
        sizes = ["--block-size", str(block)] if block else []
        result = self.runner.run(args + sizes + ["input"], self.folder)
        return result.returncode, result.stdout, result.stderr.decode(errors="replace")

    def round_trips(self, cases, rng):
        for number in range(cases):
            codec = rng.choice(list(MARKS))
            marked = rng.random() < 0.7
            text = "".join(rng.choice(ALPHABET) for _ in range(rng.randint(0, 40)))
            needle = rng.choice(NEEDLES)
            replacement = rng.choice(REPLACEMENTS)
            all_matches = rng.random() < 0.5
            block = rng.choice(BLOCKS)
            data = (MARKS[codec] if marked else b"") + text.encode(codec)
            args = ["--find", needle] + (["--replace", replacement] if replacement else ["--delete"])
            args += ["-g"] if all_matches else []
            if not marked:
                args += ["--encoding", codec.replace("-16-", "-16")]
            status, out, err = self.edit("round trip %d" % number, args, data, block)
            wanted = (MARKS[codec] if marked else b"") + sed_edit(text, needle, replacement, all_matches).encode(codec)
            self.expect("round trip %d (%s, mark %s, block %s, %r -> %r, text %r)" %
                        (number, codec, marked, block, needle, replacement, text), (status, out), (0, wanted), err)

    def awkward_table(self):
        # (name, text, find, replace, all): each at every small block size, both byte orders.
        table = [
            ("CR alone stays in its line", "a\rb\r\na\n", "\rb", "-", False),
            ("CR LF kept, the CR no part of a match", "xa\r\nb\r\n", "a\r", "!", False),
            ("surrogate pair found whole", "😀😀\n😀", "😀", "o", True),
            ("pair beside a match", "a😀a\r\n", "😀a", "z", False),
            ("0A byte inside a unit is no line end", "\u010aa\u0a00a\n\u0d0aa", "a", "B", True),
            ("last line without its end", "one\ntwo", "two", "2", False),
            ("only the first of each line", "aaa\naaa", "a", "b", False),
            ("empty file", "", "a", "b", False),
            # Lines longer than a read, which go on before their line end is seen.
            ("long lines", "xab😀ab ab ab ab ab ab\r\nab😀ab ab ab ab ab ab ab ab\n😀ab ab ab ab ab", "ab", "-", True),
            ("long lines, first only", "x ab ab ab ab ab ab\r\nx ab ab ab ab ab ab ab ab\n", "ab", "-", False),
            ("long line of pairs", "😀😀😀😀😀😀😀😀😀😀😀😀 😀a\n", "😀a", "z", True),
        ]
        for name, text, needle, replacement, all_matches in table:
            # sed's line holds the CR of a CR LF, which here belongs to the line end.
            edit = line_edit if "\r" in needle else sed_edit
            expected_text = edit(text, needle, replacement, all_matches)
            for codec, mark in MARKS.items():
                data = mark + text.encode(codec)
                wanted = (mark if text else b"") + expected_text.encode(codec)
                if not text:
                    data = mark
                    wanted = mark
                for block in range(1, 10):
                    args = ["--find", needle, "--replace", replacement] + (["-g"] if all_matches else [])
                    status, out, err = self.edit(name, args, data, block)
                    self.expect("%s (%s, block %d)" % (name, codec, block), (status, out), (0, wanted), err)
        # A lone surrogate in a line longer than a read: at its end, the match far before it, and
        # right before a match.
        le = MARKS["utf-16-le"]
        for name, data in (("at the line end", le + ("x bb" + "y" * 24).encode("utf-16-le") + b"\x00\xd8\n\x00"),
                           ("before a match", le + ("y" * 24).encode("utf-16-le") + b"\x00\xd8" +
                            "bb\n".encode("utf-16-le"))):
            for block in range(1, 10):
                status, out, err = self.edit("long torn line", ["--find", "bb", "--replace", "c"], data, block)
                self.expect("long torn line, %s (block %d)" % (name, block), (status, "lone surrogate" in err),
                            (1, True), err)

    def markers(self):
        text = "x<a>y<b>z\r\n<c>\n no end <d\n"
        table = [
            ("begin and end", ["--begin", "<", "--end", ">", "-g", "--replace", "[]"], "x[]y[]z\r\n[]\n no end <d\n"),
            ("no include", ["--begin", "<", "--end", ">", "--no-include", "--replace", "☃"],
             "x<☃>y<b>z\r\n<☃>\n no end <d\n"),
            ("begin only", ["--begin", "<", "--replace", "#"], "x#\r\n#\n no end #\n"),
            ("end only", ["--end", ">", "--replace", "#"], "#y<b>z\r\n#\n no end <d\n"),
            ("no unchanged", ["--find", "c", "--replace", "C", "--no-unchanged"], "<C>\n"),
        ]
        for name, args, expected in table:
            for codec, mark in MARKS.items():
                for block in (1, 3, None):
                    status, out, err = self.edit(name, args, mark + text.encode(codec), block)
                    self.expect("markers: %s (%s, block %s)" % (name, codec, block), (status, out),
                                (0, mark + expected.encode(codec)), err)

    def long_lines(self):
        """Lines longer than a read go on before their line end is seen, in every marker mode, as
        the same edit of the UTF-8 text does; a lone surrogate in one is refused as in a short one."""
        text = ("x <a 😀> y <b> z <c" + "😀 w" * 6 + "> end\r\n" + "q" * 30 + " no end <d" + " é" * 12 + "\n"
                + "<e> tail 😀" * 3)
        table = [
            ["--begin", "<", "--end", ">", "-g", "--replace", "[]"],
            ["--begin", "<", "--end", ">", "--no-include", "--replace", "☃"],
            ["--begin", "<", "--replace", "#"],
            ["--begin", "<", "--no-include", "--replace", "#"],
            ["--end", ">", "--replace", "#"],
            ["--end", ">", "-g", "--no-include", "--replace", "#"],
            ["--find", "😀", "--replace", "o", "--replace-with-file", "lines"],
        ]
        self.write("lines", "one\ntwo ☃\n".encode("utf-8"))
        for args in table:
            if "--replace-with-file" in args:
                args = [a for a in args if a not in ("--replace", "o")]
            status, wanted, err = self.edit("long lines, UTF-8", ["--encoding", "utf-8"] + args, text.encode("utf-8"))
            if status != 0:
                self.failures.append("long lines, UTF-8 reference %r failed: %s" % (args, err))
                continue
            for codec, mark in MARKS.items():
                for block in (1, 2, 3, 5, 8, 13):
                    status, out, err = self.edit("long lines", args, mark + text.encode(codec), block)
                    self.expect("long lines %r (%s, block %d)" % (args, codec, block), (status, out),
                                (0, mark + wanted.decode("utf-8").encode(codec)), err)
        le = MARKS["utf-16-le"]
        torn = [
            ("dropped to a lone surrogate at the line end", ["--begin", "<", "--replace", "#"],
             le + ("x <" + "y" * 24).encode("utf-16-le") + b"\x00\xd8\n\x00"),
            ("a lone surrogate before the end marker", ["--begin", "<", "--end", ">", "--no-include", "--replace", "#"],
             le + ("x <" + "y" * 24).encode("utf-16-le") + b"\x00\xd8" + ">\n".encode("utf-16-le")),
            ("a lone surrogate before the begin marker", ["--begin", "<", "--end", ">", "--replace", "#"],
             le + ("y" * 24).encode("utf-16-le") + b"\x00\xd8" + "<a>\n".encode("utf-16-le")),
        ]
        for name, args, data in torn:
            for block in range(1, 10):
                status, out, err = self.edit("long torn line", args, data, block)
                self.expect("long torn line, %s (block %d)" % (name, block), (status, "lone surrogate" in err),
                            (1, True), err)

    def replacement_file(self):
        self.write("lines", "one ☃\ntwo 😀\n".encode("utf-8"))
        for codec, mark in MARKS.items():
            status, out, err = self.edit("replace-file", ["--find", "x", "--replace-file", "lines"],
                                         mark + "x\nx\n".encode(codec))
            self.expect("replace-file lines converted (%s)" % codec, (status, out),
                        (0, mark + "one ☃\ntwo 😀\n".encode(codec)), err)

    def utf8_marks(self):
        mark = b"\xef\xbb\xbf"
        table = [
            ("expression's ^ after the mark", ["-E", "--find", "^a", "--replace", "X"], mark + b"ab\nac\n",
             mark + b"Xb\nXc\n"),
            ("end only starts after the mark", ["--end", "b", "--replace", "X"], mark + b"ab\n", mark + b"X\n"),
            ("no mark, none added", ["--find", "a", "--replace", "é"], b"ab\n", "éb\n".encode()),
            ("invalid UTF-8 stays", ["--find", "a", "--replace", "b", "-g"], mark + b"\xff a \xc3\n",
             mark + b"\xff b \xc3\n"),
            ("bytes: the mark is the first line's", ["--encoding", "bytes", "-E", "--find", "^a", "--replace", "X"],
             mark + b"ab\nac\n", mark + b"ab\nXc\n"),
            ("no-unchanged keeps the mark", ["--find", "c", "--replace", "C", "--no-unchanged"], mark + b"ab\nac\n",
             mark + b"aC\n"),
        ]
        for name, args, data, wanted in table:
            for block in (1, 2, None):
                status, out, err = self.edit(name, args, data, block)
                self.expect("UTF-8 mark: %s (block %s)" % (name, block), (status, out), (0, wanted), err)

    def code_pages(self):
        text = "café, crème\r\nnaïve é\n"
        for page in ("latin1", "cp1252"):
            data = text.encode(page)
            for block in (1, None):
                status, out, err = self.edit("code page", ["--encoding", page, "--find", "é", "--replace", "ü",
                                                           "-g"], data, block)
                self.expect("code page %s (block %s)" % (page, block), (status, out),
                            (0, text.replace("é", "ü").encode(page)), err)
        status, out, err = self.edit("cp1252 euro", ["--encoding", "cp1252", "--find", "é", "--replace", "€"],
                                     text.encode("cp1252"))
        self.expect("cp1252 has the euro", (status, out), (0, line_edit(text, "é", "€", False).encode("cp1252")), err)
        # A map is written in UTF-8 too: its pairs are matched in the page's bytes.
        self.write("pairs.tsv", "é\tü\nnaïve\tNAÏVE\n".encode("utf-8"))
        status, out, err = self.edit("code page map", ["--encoding", "latin1", "--map", "pairs.tsv"],
                                     text.encode("latin1"))
        self.expect("code page map", (status, out), (0, "cafü, crème\r\nNAÏVE ü\n".encode("latin1")), err)

    def refusals(self):
        """Each refused edit in place leaves the file byte for byte, and says why."""
        le = MARKS["utf-16-le"]
        table = [
            ("odd number of bytes", ["--find", "a", "--replace", "b"], le + "a\n".encode("utf-16-le") + b"x",
             "odd number of bytes", 1),
            ("lone high surrogate before a match", ["--find", "a", "--replace", "b"], le + b"\x00\xd8a\x00",
             "lone surrogate", 1),
            ("lone surrogate at a line end", ["--find", "b", "--replace", "c"],
             le + "b".encode("utf-16-le") + b"\x00\xd8\n\x00", "lone surrogate", 1),
            ("map key ending inside a character", ["--map", "torn.tsv"], le + "café".encode("utf-16-le"),
             "inside a character", 1),
            ("lone surrogate in a line the matcher edits", ["-E", "--find", "a", "--replace", "b"],
             le + b"\x00\xd8" + "a".encode("utf-16-le"), "lone surrogate", 1),
            ("odd number of bytes, across lines", ["--multiline", "--find", "a", "--replace", "b"],
             le + "a".encode("utf-16-le") + b"x", "odd number of bytes", 1),
            ("across lines, a replacement with no UTF-16 form", ["--multiline", "--find", "a", "--replace",
                                                                  os.fsdecode(b"\xff")],
             le + "a\n".encode("utf-16-le"), "no UTF-16 form", 1),
            ("dialog layout on UTF-16", ["--layout", "dialog", "--find", "a", "--replace", "b"],
             le + "a\r\n".encode("utf-16-le"), "--layout dialog", 1),
            ("character latin1 lacks", ["--encoding", "latin1", "--find", "é", "--replace", "☃"], "é\n".encode("latin1"),
             "cannot be written in latin1", 2),
            ("map value latin1 lacks", ["--encoding", "latin1", "--map", "snow.tsv"], "é\n".encode("latin1"),
             "cannot be written in latin1", 2),
            ("unknown code page", ["--encoding", "no-such-page", "--find", "a", "--replace", "b"], b"a\n",
             "no-such-page", 2),
            ("multi-byte page", ["--encoding", "cp932", "--find", "a", "--replace", "b"], b"a\n", "8-bit", 2),
            ("encoding with the dialog layout", ["--encoding", "utf-8", "--layout", "dialog", "--find", "a",
                                                  "--replace", "b"], b"a\n", "--layout dialog", 2),
        ]
        self.write("snow.tsv", "é\t☃\n".encode("utf-8"))
        self.write("torn.tsv", b"caf\xc3\tb\n")
        for name, args, data, said, status_wanted in table:
            # Wine turns a byte that is no UTF-8 in an argument into U+FFFD, which has a form.
            if len(self.runner.prefix) > 1 and "no UTF-16 form" in said:
                continue
            self.write("refused", data)
            result = self.runner.run(args + ["-i", "refused"], self.folder)
            err = result.stderr.decode(errors="replace")
            self.expect("refusal: %s (status)" % name, result.returncode, status_wanted, "\n  " + err)
            self.expect("refusal: %s (file whole)" % name, self.read("refused"), data)
            self.expect("refusal: %s (says why)" % name, said in err, True, "\n  " + err)

    def previews_and_streams(self):
        """--diff shows UTF-16 lines as UTF-8 under a line naming the encoding, as a diff of the
        decoded texts; standard input is told by its mark as a file is."""
        text = "one\r\ntwo ☃ apple\nthree"
        for codec, mark in MARKS.items():
            data = mark + text.encode(codec)
            self.write("shown.txt", data)
            result = self.runner.run(["--diff", "--find", "apple", "--replace", "pear", "shown.txt"], self.folder)
            name = codec.upper().replace("-16-", "-16")
            wanted = ("encoding: %s, shown as UTF-8\n--- a/shown.txt\n+++ b/shown.txt\n@@ -1,3 +1,3 @@\n one\r\n"
                      "-two ☃ apple\n+two ☃ pear\n three\n\\ No newline at end of file\n" % name)
            self.expect("diff of UTF-16 (%s)" % codec, result.stdout.decode("utf-8", "replace"), wanted,
                        "\n  " + result.stderr.decode(errors="replace"))
            self.expect("diff of UTF-16 leaves the file (%s)" % codec, self.read("shown.txt"), data)
            piped = self.runner.run(["--find", "apple", "--replace", "pear", "-"], self.folder, data)
            self.expect("UTF-16 on standard input (%s)" % codec, piped.stdout,
                        mark + text.replace("apple", "pear").encode(codec))
        self.write("whole", "☃\n😀".encode("utf-8"))
        status, out, err = self.edit("replace-with-file", ["--find", "x", "--replace-with-file", "whole"],
                                     MARKS["utf-16-le"] + "axb".encode("utf-16-le"))
        self.expect("replace-with-file converted", (status, out),
                    (0, MARKS["utf-16-le"] + "a☃\n😀b".encode("utf-16-le")), err)

    def windows_files(self):
        """Files as Windows tools write them: a .reg export (UTF-16 LE, its mark, CR LF) edited in
        place, and PowerShell 5's `>` output, compared with the decoded text edited by Python."""
        reg = ("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Tarnwick]\r\n"
               "\"Path\"=\"C:\\\\Program Files\\\\Old Name\"\r\n\"Title\"=\"Old Name — café\"\r\n\r\n")
        shell = "Name  Length\r\n----  ------\r\nOld Name.txt  12\r\n"
        for name, text in (("export.reg", reg), ("listing.txt", shell)):
            data = MARKS["utf-16-le"] + text.encode("utf-16-le")
            self.write(name, data)
            result = self.runner.run(["-i", "-g", "--find", "Old Name", "--replace", "Nouveau Nom", name], self.folder)
            self.expect("Windows file %s" % name, (result.returncode, self.read(name)),
                        (0, MARKS["utf-16-le"] + line_edit(text, "Old Name", "Nouveau Nom", True).encode("utf-16-le")),
                        "\n  " + result.stderr.decode(errors="replace"))

    def matcher_differential(self):
        """The command line's matcher on UTF-16 text gives the UTF-8 edit of the same text, in UTF-16:
        expressions, case and word rules (Unicode's in both), maps and line limits, at small block
        sizes."""
        text = "Café au lait\r\nno CAFÉ here, café\nx=1 y=22\r\n\U0001F600 smile \u010a\n\nlast line"
        self.write("pairs", "lait\tmilk ☕\nsmile\tgrin\n".encode("utf-8"))
        table = [
            ["-E", "--find", "(\\w)=(\\d+)", "--replace", "$2=$1", "-g"],
            ["-E", "--find", "(*UTF)caf.", "--replace", "[$0]"],
            ["-E", "--find", "^", "--replace", "> "],
            ["-E", "--find", "e$", "--replace", "E"],
            ["-E", "-g", "--find", "\\w+é|a*", "--replace", "☕"],
            # Templates: a group outside its match, case changes, a text beyond ASCII.
            ["-E", "-g", "--find", "(?<=(a))i", "--replace", "<$1>"],
            ["-E", "-g", "--find", "c(af)(É|é)?", "--replace", "\\U$1\\E$2!"],
            ["-E", "-g", "--find", "(\\w)=", "--replace", "☕$1$0"],
            ["-I", "-g", "--find", "CAF", "--replace", "k"],
            ["-w", "--find", "lait", "--replace", "milk"],
            ["--map", "pairs"],
            ["--lines", "2:3", "-g", "--find", "e", "--replace", "E"],
            ["--where", "smile", "--find", "s", "--replace", "S"],
            ["-m", "2", "-g", "--find", "a", "--replace", "A"],
            ["-E", "--no-unchanged", "--find", "a.", "--replace", "_"],
            ["-I", "--where", "CAFÉ", "-g", "--find", "a", "--replace", "A"],
        ]
        for args in table:
            status, wanted, err = self.edit("UTF-8 reference", ["--encoding", "utf-8"] + args, text.encode("utf-8"))
            if status != 0:
                self.failures.append("UTF-8 reference %r failed: %s" % (args, err))
                continue
            for codec, mark in MARKS.items():
                for block in (1, 3, None):
                    status, out, err = self.edit("matcher", args, mark + text.encode(codec), block)
                    self.expect("matcher on UTF-16 %r (%s, block %s)" % (args, codec, block), (status, out),
                                (0, mark + wanted.decode("utf-8").encode(codec)), err)

    def expressions_over_blocks(self):
        """-E on UTF-16 searched over a block's whole lines at once: many lines a block, CR LF and
        surrogate pairs split across reads, matches on the first and the last line, a match over
        the block that runs past its line's end, and a lone surrogate in a line without a match;
        against Python's re over each line."""
        lines = []
        for number in range(40):
            words = ["value" if number % 3 == 0 else "val", "caf\u00e9", "\U0001F600", "\u010a", "\u0a00"]
            words = words[number % 5:] + words[:number % 5]
            lines.append(" ".join(words) + ("\r\n" if number % 4 == 1 else "\n"))
        text = "value first " + "".join(lines) + "\r\nlast \U0001F600value"
        lone = text.replace("\n", "\nno \ud800 match here\n", 7)
        table = [
            # (find, tarnwick's replacement, Python's replacement)
            ("v(al)ue", "V$1UE", "V\\1UE"),
            ("(\\w+) \U0001F600", "<$1>", "<\\1>"),
            ("\U0001F600 .", "[$0]", "[\\g<0>]"),
            ("e\\s+\\w", "#", "#"),
            ("\u010a.\u0a00", "\U0001F600", "\U0001F600"),
        ]
        for find, replacement, python_replacement in table:
            for source in (text, lone):
                wanted = python_edit(source, find, True, python_replacement, False, None, False)
                for codec, mark in MARKS.items():
                    data = mark + source.encode(codec, "surrogatepass")
                    for block in (1, 2, 3, 5, 7, 64, 301, None):
                        status, out, err = self.edit("over blocks", ["-E", "-g", "--find", find, "--replace",
                                                                     replacement], data, block)
                        self.expect("-E over blocks %r (%s, lone %s, block %s)" % (find, codec, source is lone, block),
                                    (status, out), (0, mark + wanted.encode(codec, "surrogatepass")), err)

    def across_lines(self):
        """--multiline on UTF-16 against Python's re on the decoded text: spans across LF and CR LF
        units, the replacement written in UTF-16, at block sizes down to 1; a lone surrogate away
        from the match stays as it was; a span longer than --max-span is given up as in UTF-8."""
        text = "one a\r\nb two\nzé\r\n\U0001F600 b\r\na\nb\u010a\n"
        table = [
            # arguments, Python's pattern, replacement, count (0: every match)
            (["-E", "--find", "a\\r?\\nb", "--replace", "<☃>"], r"a\r?\nb", "<☃>", 1),
            (["-E", "-g", "--find", "a\\r?\\nb", "--replace", "<☃>"], r"a\r?\nb", "<☃>", 0),
            (["-E", "-g", "--find", "([a-z]+)\\n([a-z]+)", "--replace", "$2+$1"], r"([a-z]+)\n([a-z]+)", r"\2+\1",
             0),
            (["-E", "-g", "--find", "(*UTF)é\\r\\n.", "--replace", "E"], "é\r\n.", "E", 0),
            (["-g", "--find", "two\nz", "--replace", "2\r\nZ"], "two\nz", "2\r\nZ", 0),
            (["-E", "-g", "--find", "\\n", "--delete"], "\n", "", 0),
        ]
        for args, pattern, replacement, count in table:
            expected = re.sub(pattern, replacement, text, count=count)
            for codec, mark in MARKS.items():
                for block in (1, 2, 3, 5, None):
                    status, out, err = self.edit("across lines", ["--multiline"] + args, mark + text.encode(codec), block)
                    self.expect("across lines on UTF-16 %r (%s, block %s)" % (args, codec, block), (status, out),
                                (0, mark + expected.encode(codec)), "\n  " + err)
        lone = "a\nb \ud800 c\n"
        for codec, mark in MARKS.items():
            data = mark + lone.encode(codec, "surrogatepass")
            status, out, err = self.edit("lone", ["--multiline", "-E", "--find", "a\\nb", "--replace", "X"], data, 1)
            self.expect("across lines keeps a lone surrogate (%s)" % codec, (status, out),
                        (0, mark + lone.replace("a\nb", "X").encode(codec, "surrogatepass")), "\n  " + err)
        far = "a" + "-" * 40 + "z\na-z\n"
        args = ["--multiline", "--max-span", "16", "-E", "-g", "--find", "a[^z]*z", "--replace", "Y"]
        for codec, mark in MARKS.items():
            for block in (1, 4, None):
                # A span is given up where the window stops growing, which the block decides.
                _, wanted, _ = self.edit("UTF-8 reference", args, far.encode("utf-8"), block)
                status, out, err = self.edit("max span", args, mark + far.encode(codec), block)
                self.expect("across lines, --max-span on UTF-16 (%s, block %s)" % (codec, block), (status, out),
                            (0, mark + wanted.decode("utf-8").encode(codec)), "\n  " + err)

    def json_and_stats(self):
        """--json on UTF-16 gives the match objects of the same run on the UTF-8 text (the lines in
        UTF-8, offsets counted in that text) and, where ripgrep is at hand, those rg --json gives
        for the UTF-16 file, which it transcodes; the begin object names the encoding. --stats
        says what it says of the UTF-8 text."""
        text = "zéro \U0001F600\r\none a\n\U0001F600 a é a\r\nno ☃\nlast a"
        table = [
            ["--find", "a", "--replace", "Å", "-g"],
            ["-E", "--find", "(*UTF)\\w a", "--replace", "[$0]"],
            ["-w", "-g", "--find", "a", "--replace", "b"],
            ["--multiline", "-E", "-g", "--find", "a\\r?\\n(.)", "--replace", "A$1"],
        ]

        def messages(out, kind):
            found = [json.loads(line) for line in out.decode("utf-8").splitlines()]
            return [message for message in found if message["type"] == kind]

        def matches(out, replacements=True):
            found = messages(out, "match")
            for message in found:
                for submatch in message["data"]["submatches"]:
                    if not replacements:
                        del submatch["replacement"]
            return found

        rg = shutil.which("rg")
        for args in table:
            # UTF-8 text by Unicode's rules, as UTF-16 text is matched.
            utf8 = ["--encoding", "utf-8"]
            status, reference, err = self.edit("UTF-8 reference", utf8 + ["--json", "-n"] + args, text.encode("utf-8"))
            _, _, stats_reference = self.edit("UTF-8 stats", utf8 + ["--stats"] + args, text.encode("utf-8"))
            if status != 0:
                self.failures.append("UTF-8 reference %r failed: %s" % (args, err))
                continue
            for codec, mark in MARKS.items():
                data = mark + text.encode(codec)
                for block in (1, 3, None):
                    label = "json on UTF-16 %r (%s, block %s)" % (args, codec, block)
                    status, out, err = self.edit(label, ["--json", "-n"] + args, data, block)
                    self.expect(label + ": status", status, 0, "\n  " + err)
                    if status != 0:
                        continue
                    self.expect(label, matches(out), matches(reference))
                    self.expect(label + ": begin", [m["data"].get("encoding") for m in messages(out, "begin")],
                                [codec.upper().replace("-16-", "-16")])
                    _, _, err = self.edit(label, ["--stats"] + args, data, block)
                    self.expect("stats on UTF-16 %r (%s, block %s)" % (args, codec, block), err, stats_reference)
                if rg and "-g" in args and "-E" not in args:
                    self.write("input", data)
                    found = subprocess.run([rg, "--json"] + [a for a in args if a == "-w"] + ["a", "input"],
                                           cwd=self.folder, capture_output=True, timeout=TIMEOUT)
                    _, out, _ = self.edit("json", ["--json", "-n"] + args, data)
                    self.expect("json on UTF-16 as rg --json %r (%s)" % (args, codec), matches(out, False),
                                matches(found.stdout))

    def interactive(self):
        """--interactive on UTF-16 at a terminal: the hunk shows the lines, context too, in UTF-8;
        the answers are written in UTF-16."""
        sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
        from tree_cases import drive_terminal
        text = "zéro\r\none a\ntwo ☃\nthree a é a\nfour\n"
        table = [
            (["--find", "a", "--replace", "Å"], "zéro\r\none Å\ntwo ☃\nthree a é Å\nfour\n"),
            (["--multiline", "-E", "--find", "a\\n(t|f)", "--replace", "Å$1"],
             "zéro\r\none Åtwo ☃\nthree a é a\nfour\n"),
        ]
        for args, wanted in table:
            for codec, mark in MARKS.items():
                for block in ("1", "3", "65536"):
                    self.write("asked.txt", mark + text.encode(codec))
                    code, seen, _, err, _ = drive_terminal(
                        self.runner.prefix[-1], ["-p", "-g"] + args + ["--block-size", block, "-i", "asked.txt"],
                        self.folder, [b"y", b"n", b"y"][:3 if "-E" not in args else 2], env=self.runner.env)
                    label = "interactive on UTF-16 %r (%s, block %s)" % (args, codec, block)
                    self.expect(label, (code, self.read("asked.txt")), (0, mark + wanted.encode(codec)),
                                "\n  " + err.decode(errors="replace"))
                    # The hunk holds the line before the first change and the one after it.
                    shown = seen.decode("utf-8", "replace")
                    parts = (" zéro", "Å", " two ☃" if "-E" not in args else "+one Åtwo ☃", " four")
                    self.expect(label + ": hunk in UTF-8", all(part in shown for part in parts), True, "\n  " + shown)

    def unicode_rules(self):
        """-E, -I and -w work on characters by Unicode's rules in UTF-8 (by its mark or --encoding)
        and UTF-16 text, against Python's re on the decoded text; bytes and code pages keep ASCII's
        rules, against re.ASCII over the same bytes."""
        word = word_class()
        table = [
            # (name, options, find, expression, text)
            ("É and é fold", ["-I"], "é", False, "É é e E\r\nÉTÉ\n"),
            ("ß and ẞ fold, ss stays", ["-I"], "ß", False, "ß ẞ ss SS\n"),
            ("Greek sigma in its three forms", ["-I"], "σ", False, "Σ σ ς\n"),
            ("k and s are also the Kelvin sign and the long s", ["-I"], "ks", False, "KS ks \u212a\u017f\n"),
            ("folded expression", ["-I", "-E"], "stra(ß|ss)e", True, "STRASSE Straße STRAẞE\n"),
            ("caf is no word in café", ["-w"], "caf", False, "caf café cafe\u0301 caf_ caf. (caf)\n"),
            ("word rule with folding", ["-w", "-I"], "école", False, "ÉCOLE écoles école\u0301 école\n"),
            ("word rule of an expression", ["-w", "-E"], "caf\\w*", True, "café cafe\u0301s caf\n"),
            ("dot takes a 4-byte character", ["-E"], "a.b", True, "a😀b a😀😀b ab\n"),
            ("word run over scripts", ["-E"], "\\w+", True, "Grüße, Мир! 世界 ٣٤ x_y\n"),
            ("word boundaries", ["-E"], "\\bé\\w*", True, "été, ténu éclat\n"),
            ("class beside letters", ["-E"], "[^a-z ]", True, "naïve café 😀\n"),
        ]
        utf8_mark = b"\xef\xbb\xbf"
        forms = [("UTF-8 with its mark", utf8_mark, "utf-8", []),
                 ("--encoding utf-8", b"", "utf-8", ["--encoding", "utf-8"]),
                 ("UTF-16 LE", MARKS["utf-16-le"], "utf-16-le", []),
                 ("UTF-16 BE", MARKS["utf-16-be"], "utf-16-be", []),
                 ("--encoding utf-16le", b"", "utf-16-le", ["--encoding", "utf-16le"])]
        for name, options, find, regex, text in table:
            replacement = ("<$0>", "<\\g<0>>") if regex else ("X", "X")
            args = options + ["-g", "--find", find, "--replace", replacement[0]]
            folded = "-I" in options
            worded = "-w" in options
            wanted = python_edit(text, find, regex, replacement[1], folded, word if worded else None, False)
            for form, mark, codec, extra in forms:
                for block in (1, None):
                    status, out, err = self.edit(name, extra + args, mark + text.encode(codec), block)
                    self.expect("Unicode rules: %s (%s, block %s)" % (name, form, block), (status, out),
                                (0, mark + wanted.encode(codec)), err)
            ascii_word = "\\w" if worded else None
            for form, mark, extra in (("no mark", b"", []), ("--encoding bytes", utf8_mark, ["--encoding", "bytes"])):
                data = mark + text.encode("utf-8")
                as_bytes = python_edit(data.decode("latin-1"), find.encode("utf-8").decode("latin-1"), regex,
                                       replacement[1], folded, ascii_word, True).encode("latin-1")
                status, out, err = self.edit(name, extra + args, data)
                self.expect("ASCII rules: %s (%s)" % (name, form), (status, out), (0, as_bytes), err)
            try:
                latin1 = text.encode("latin-1")
                find.encode("latin-1")
            except UnicodeEncodeError:
                continue
            wanted = python_edit(text, find, regex, replacement[1], folded, ascii_word, True).encode("latin-1")
            status, out, err = self.edit(name, ["--encoding", "latin1"] + args, latin1)
            self.expect("ASCII rules: %s (latin1)" % name, (status, out), (0, wanted), err)

    def invalid_utf8(self):
        """Bytes that are no valid UTF-8 in a UTF-8 file never match, part the text around them as a
        line's ends would, and stay as they are; the run goes on. The reference: Python's re over
        the text decoded with surrogateescape, its lone surrogates being no word characters."""
        mark = b"\xef\xbb\xbf"
        text = b"caf\xe9 a\xffb \xc3\xa9\xe9\r\n\xff\xfe caf\xc3\xa9 caf \xed\xa0\x80x\n"
        table = [
            ("word run", ["-E"], "\\w+", True),
            ("word boundary", ["-E"], "\\bb", True),
            ("word rule", ["-w"], "caf", False),
            ("folding", ["-I"], "É", False),
        ]
        word = word_class()
        decoded = text.decode("utf-8", "surrogateescape")
        for name, options, find, regex in table:
            replacement = ("<$0>", "<\\g<0>>") if regex else ("X", "X")
            wanted = python_edit(decoded, find, regex, replacement[1], "-I" in options,
                                 word if "-w" in options else None, False).encode("utf-8", "surrogateescape")
            args = options + ["-g", "--find", find, "--replace", replacement[0]]
            for block in (1, 2, None):
                status, out, err = self.edit(name, args, mark + text, block)
                self.expect("invalid UTF-8: %s (block %s)" % (name, block), (status, out), (0, mark + wanted), err)

    def multiline_characters(self):
        """A multi-line expression on characters finds a match whose characters are cut between two
        reads (a window ending inside a character was taken as invalid bytes)."""
        text = "ab ééééx ÉÉx\r\nz é\né\n"
        mark = b"\xef\xbb\xbf"
        cases = [(["-E", "-I", "--find", "é+x", "--replace", "<$0>"], "ab <ééééx> <ÉÉx>\r\nz é\né\n"),
                 (["-E", "--find", "é\\sé", "--replace", "_"], "ab ééééx ÉÉx\r\nz _\n"),
                 (["-I", "--begin", "é", "--end", "X", "--replace", "[]"], "ab [] []\r\nz é\né\n")]
        for args, expected in cases:
            for block in range(1, 8):
                status, out, err = self.edit("multiline", ["--multiline", "-g"] + args, mark + text.encode(), block)
                self.expect("multi-line by characters %r (block %d)" % (args, block), (status, out),
                            (0, mark + expected.encode()), err)

    def rules_per_file(self):
        """In one run over a tree each file takes the rules of its own text; an expression that has
        no Unicode form refuses the files of Unicode text alone, each left whole."""
        top = self.path("rules")
        shutil.rmtree(top, ignore_errors=True)
        os.makedirs(top)
        text = "caf café\n"
        files = {"marked.txt": b"\xef\xbb\xbf" + text.encode(), "plain.txt": text.encode(),
                 "wide.txt": MARKS["utf-16-le"] + text.encode("utf-16-le")}
        runs = [
            (["-w", "-g", "--find", "caf", "--replace", "X"], 0,
             {"marked.txt": b"\xef\xbb\xbfX caf\xc3\xa9\n", "plain.txt": b"X X\xc3\xa9\n",
              "wide.txt": MARKS["utf-16-le"] + "X café\n".encode("utf-16-le")}),
            # In UTF-8 mode PCRE2 allows no \C in a lookbehind.
            (["-E", "--find", "(?<=\\C)a", "--replace", "A"], 1, dict(files, **{"plain.txt": b"cAf caf\xc3\xa9\n"})),
            # A character beyond a byte has no form in bytes: the file of bytes alone is refused.
            (["-E", "-g", "--find", "caf(\\x{1F600})?", "--replace", "X"], 1,
             dict(files, **{"marked.txt": b"\xef\xbb\xbfX X\xc3\xa9\n",
                            "wide.txt": MARKS["utf-16-le"] + "X Xé\n".encode("utf-16-le")})),
        ]
        for args, status_wanted, wanted in runs:
            for name, data in files.items():
                with open(os.path.join(top, name), "wb") as f:
                    f.write(data)
            result = self.runner.run(["-r", "-i"] + args + ["."], top)
            err = result.stderr.decode(errors="replace")
            self.expect("rules per file %r: status" % args, result.returncode, status_wanted, "\n  " + err)
            for name in files:
                with open(os.path.join(top, name), "rb") as f:
                    self.expect("rules per file %r: %s" % (args, name), f.read(), wanted[name], "\n  " + err)

    def tree(self):
        """-r edits a UTF-16 file with a mark instead of skipping it as binary; a NUL file stays skipped."""
        top = self.path("tree")
        shutil.rmtree(top, ignore_errors=True)
        os.makedirs(top)
        files = {"le.txt": MARKS["utf-16-le"] + "an apple\n".encode("utf-16-le"),
                 "be.txt": MARKS["utf-16-be"] + "an apple\n".encode("utf-16-be"),
                 "zero.bin": b"apple\0"}
        for name, data in files.items():
            with open(os.path.join(top, name), "wb") as f:
                f.write(data)
        result = self.runner.run(["-r", "-i", "--find", "apple", "--replace", "pear", "."], top)
        err = result.stderr.decode(errors="replace")
        self.expect("tree: status", result.returncode, 0, "\n  " + err)
        for name, codec in (("le.txt", "utf-16-le"), ("be.txt", "utf-16-be")):
            with open(os.path.join(top, name), "rb") as f:
                self.expect("tree: %s edited" % name, f.read(), MARKS[codec] + "an pear\n".encode(codec))
        with open(os.path.join(top, "zero.bin"), "rb") as f:
            self.expect("tree: binary file skipped", f.read(), files["zero.bin"])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--runner")
    parser.add_argument("--cases", type=int, default=200)
    parser.add_argument("--seed", type=int, default=20)
    arguments = parser.parse_args()
    rng = random.Random(arguments.seed)
    with tempfile.TemporaryDirectory() as folder:
        checker = Checker(Runner(os.path.abspath(arguments.program), arguments.runner, folder), folder)
        checker.awkward_table()
        checker.markers()
        checker.long_lines()
        checker.replacement_file()
        checker.utf8_marks()
        checker.code_pages()
        checker.refusals()
        checker.tree()
        checker.previews_and_streams()
        checker.windows_files()
        checker.matcher_differential()
        checker.expressions_over_blocks()
        checker.across_lines()
        checker.json_and_stats()
        if not arguments.runner:
            checker.interactive()
        checker.unicode_rules()
        checker.invalid_utf8()
        checker.multiline_characters()
        checker.rules_per_file()
        checker.round_trips(arguments.cases, rng)
        for failure in checker.failures:
            print("FAIL " + failure)
        print("%d checks, %d failed" % (checker.count, len(checker.failures)))
        return 1 if checker.failures else 0


if __name__ == "__main__":
    sys.exit(main())

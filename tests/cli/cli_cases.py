#!/usr/bin/env python3
"""End-to-end cases for tarnwick-cli: the built program on real files, one fresh folder per case.

Each row gives the arguments, the files before the run and what must hold afterwards: the exit
status, standard output, standard error and the files. After every row no temporary file of
in-place editing may be left anywhere in the folder.

    cli_cases.py --program build/native/cli/tarnwick-cli
    cli_cases.py --program build/win32/cli/tarnwick-cli.exe --runner tools/wine-run.sh --windows
"""

import argparse
import concurrent.futures
import hashlib
import os
import pty
import select
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

TIMEOUT = 120
HINT = " (try 'tarnwick-cli --help')\n"


class Case:
    def __init__(self, name, args, files=None, status=0, stdout=b"", stderr="", after=None, setup=None,
                 check=None, windows=False, windows_stderr=None, windows_stdout=None, native=True):
        self.name = name
        self.args = args
        self.files = files or {}           # name -> bytes, made before the run
        self.status = status
        self.stdout = stdout               # bytes, or None for "not examined"
        self.stderr = stderr               # str; a callable(str) -> problem or None
        self.after = after or {}           # name -> bytes, or None for "must not exist"
        self.setup = setup                 # callable(folder)
        self.check = check                 # callable(folder, result) -> list of problems
        self.windows = windows             # also run for the Windows program
        self.native = native               # run for the Linux program
        self.windows_stderr = windows_stderr  # the Windows system's wording, where it differs
        self.windows_stdout = windows_stdout  # text written in the console's text mode (CR LF)


def starts_with(prefix):
    def test(text):
        return None if text.startswith(prefix) else f"stderr should begin with {prefix!r}"
    return test


def mode_of(path):
    return stat.S_IMODE(os.stat(path).st_mode)


# Root hands the file to another user and group; anyone else keeps it and checks that it stays theirs.
GIVEN_OWNER = (65534, 65534) if hasattr(os, "geteuid") and os.geteuid() == 0 else None


def give_away(folder):
    if GIVEN_OWNER:
        os.chown(os.path.join(folder, "f.txt"), *GIVEN_OWNER)


def owned_as_given(folder, result):
    status = os.stat(os.path.join(folder, "f.txt"))
    expected = GIVEN_OWNER or (os.geteuid(), os.getegid())
    return [] if (status.st_uid, status.st_gid) == expected else [f"owner {status.st_uid}:{status.st_gid}, "
                                                                   f"expected {expected[0]}:{expected[1]}"]


def crlf(*lines):
    return b"".join(line + b"\r\n" for line in lines)


LETTER = b"ab[cd]ef\r\n"
R12 = b"1\r\n2\r\n"


def cases(windows):
    no_such = "No such file or directory"
    rows = [
        # FIND REPLACE as operands write as the dialog does; a backslash in a template is a byte.
        Case("find_replace_operands_dialog", ["-g", "b", "X", "in.txt", "out.txt"], {"in.txt": b"abb\r\nb\n"},
             after={"out.txt": b"aXX\r\nX\r\n"}, windows=True),
        Case("template_backslashes_are_bytes_dialog", ["-E", r"(\w+)=(\w+)", r"\U\2\E=\u\1", "in.txt", "out.txt"],
             {"in.txt": b"key=value\n"}, after={"out.txt": b"\\U\\2\\E=\\u\\1\r\n"}, windows=True),
        # The four match modes, include on and off.
        Case("text", ["--find", "cd", "--replace", "X", "in.txt", "out.txt"], {"in.txt": LETTER},
             after={"out.txt": b"ab[X]ef\r\n"}, windows=True),
        Case("brackets_include_by_default", ["--begin", "[", "--end", "]", "--replace", "X", "in.txt", "out.txt"],
             {"in.txt": LETTER}, after={"out.txt": b"abXef\r\n"}),
        Case("brackets_no_include", ["--begin", "[", "--end", "]", "--no-include", "--replace", "X", "in.txt",
                                     "out.txt"], {"in.txt": LETTER}, after={"out.txt": b"ab[X]ef\r\n"}),
        Case("end_only", ["--end", "]", "--replace", "X", "in.txt", "out.txt"], {"in.txt": LETTER},
             after={"out.txt": b"Xef\r\n"}),
        Case("end_only_empty_begin", ["--begin", "", "--end", "]", "--no-include", "--replace", "X", "in.txt",
                                      "out.txt"], {"in.txt": LETTER}, after={"out.txt": b"X]ef\r\n"}),
        Case("begin_only", ["--begin", "[", "--no-include", "--replace", "X", "in.txt", "out.txt"],
             {"in.txt": LETTER}, after={"out.txt": b"ab[X\r\n"}),
        # Values that begin with a dash.
        Case("comment_markers", ["--begin", "<!--", "--end", "-->", "--replace", "-x-", "in.txt", "out.txt"],
             {"in.txt": b"a<!-- c -->b\n"}, after={"out.txt": b"a-x-b\r\n"}, windows=True),
        Case("marker_equals_form", ["--end=-->", "--replace=->", "--no-include", "in.txt", "out.txt"],
             {"in.txt": b"a-->b\n"}, after={"out.txt": b"->-->b\r\n"}),
        Case("find_double_dash_replace_minus_one", ["--find", "--", "--replace", "-1", "in.txt", "out.txt"],
             {"in.txt": b"a--b--c\n"}, after={"out.txt": b"a-1b--c\r\n"}, windows=True),
        Case("file_names_after_double_dash", ["--find", "a", "--replace", "b", "--", "-in.txt", "-out.txt"],
             {"-in.txt": b"a\n"}, after={"-out.txt": b"b\r\n"}),
        # Lines: empty ones dropped, unchanged ones kept or not, long ones across blocks.
        Case("empty_lines_dropped", ["--find", "x", "--replace", "y", "in.txt", "out.txt"],
             {"in.txt": b"a\n\nb\r\n\r\n"}, after={"out.txt": crlf(b"a", b"b")}),
        Case("no_unchanged", ["--find", "x", "--replace", "y", "--no-unchanged", "in.txt", "out.txt"],
             {"in.txt": b"a\nxx\nb\n"}, after={"out.txt": crlf(b"yx")}),
        Case("long_lines_tiny_block", ["--find", "needle", "--replace", "N", "--block-size", "1", "in.txt",
                                       "out.txt"], {"in.txt": b"q" * 300 + b"needle\r\n" + b"z" * 200 + b"\r\n"},
             after={"out.txt": b"q" * 300 + b"N\r\n" + b"z" * 200 + b"\r\n"}),
        Case("dialog_block", ["--find", "needle", "--replace", "N", "--block-size", "128", "in.txt", "out.txt"],
             {"in.txt": b"q" * 127 + b"\r\nneedle\r\n"}, after={"out.txt": b"q" * 127 + b"\r\nN\r\n"}),
        Case("eol_lf", ["--find", "a", "--replace", "b", "--eol", "lf", "in.txt", "out.txt"],
             {"in.txt": b"a\r\nc\r\n"}, after={"out.txt": b"b\nc\n"}, windows=True),
        # The replacement file, with and without ring.
        Case("replace_file_ring", ["--find", "m", "--replace-file", "r.txt", "--ring", "--stats", "in.txt",
                                   "out.txt"], {"in.txt": b"m\nm\nm\nm\nm\n", "r.txt": R12},
             after={"out.txt": crlf(b"1", b"2", b"1", b"2", b"1")},
             stderr="tarnwick-cli: 5 lines read, 5 matched, 5 written, 5 replacement lines taken, 2 ring rewinds\n"),
        Case("replace_file_used_up", ["--find", "m", "--replace-file", "r.txt", "in.txt", "out.txt"],
             {"in.txt": b"m\nm\nx\n", "r.txt": R12}, status=1, after={"out.txt": None},
             stderr="tarnwick-cli: End of Replace file (--replace-file 'r.txt')\n", check=only_files("in.txt", "r.txt"),
             windows=True),
        # A run that does not end well leaves OUTPUT as it was: it is written beside it first.
        Case("replace_file_used_up_keeps_old_output", ["--find", "m", "--replace-file", "r.txt", "in.txt", "out.txt"],
             {"in.txt": b"m\nm\nx\n", "r.txt": R12, "out.txt": b"old\r\n"}, status=1, after={"out.txt": b"old\r\n"},
             stderr="tarnwick-cli: End of Replace file (--replace-file 'r.txt')\n", windows=True),
        Case("output_keeps_permission_bits", ["--find", "a", "--replace", "b", "in.txt", "out.txt"],
             {"in.txt": b"a\n", "out.txt": b"old\r\n"},
             setup=lambda folder: os.chmod(os.path.join(folder, "out.txt"), 0o640), after={"out.txt": b"b\r\n"},
             check=lambda folder, result: [] if mode_of(os.path.join(folder, "out.txt")) == 0o640
             else [f"mode {oct(mode_of(os.path.join(folder, 'out.txt')))}, expected 0o640"]),
        Case("output_new_file_takes_the_umask", ["--find", "a", "--replace", "b", "in.txt", "out.txt"],
             {"in.txt": b"a\n"}, after={"out.txt": b"b\r\n"},
             check=lambda folder, result: [] if mode_of(os.path.join(folder, "out.txt")) == 0o666 & ~current_umask()
             else [f"mode {oct(mode_of(os.path.join(folder, 'out.txt')))}"]),
        Case("output_through_link_keeps_the_link", ["--find", "a", "--replace", "b", "in.txt", "link.txt"],
             {"in.txt": b"a\n", "real.txt": b"old\n"},
             setup=lambda folder: os.symlink("real.txt", os.path.join(folder, "link.txt")),
             after={"real.txt": b"b\r\n"},
             check=lambda folder, result: [] if os.readlink(os.path.join(folder, "link.txt")) == "real.txt"
             else ["link.txt is no longer the link"]),
        # Output: rewrite, append, standard output.
        Case("rewrite_existing", ["--find", "a", "--replace", "b", "in.txt", "out.txt"],
             {"in.txt": b"a\n", "out.txt": b"old old old\r\n"}, after={"out.txt": b"b\r\n"},
             check=only_files("in.txt", "out.txt"), windows=True),
        Case("append_existing", ["--find", "a", "--replace", "b", "--append", "in.txt", "out.txt"],
             {"in.txt": b"a\n", "out.txt": b"old\r\n"}, after={"out.txt": b"old\r\nb\r\n"}),
        Case("append_creates", ["--find", "a", "--replace", "b", "--append", "in.txt", "out.txt"],
             {"in.txt": b"a\n"}, after={"out.txt": b"b\r\n"}),
        Case("standard_output", ["--find", "a", "--replace", "b", "in.txt", "-"], {"in.txt": b"a\nc\n"},
             stdout=crlf(b"b", b"c"), after={"-": None}, windows=True),
        Case("file_named_dash", ["--find", "a", "--replace", "b", "in.txt", "./-"], {"in.txt": b"a\n"},
             after={"-": b"b\r\n"}),
        # Quiet ends: nothing written, exit 0.
        Case("empty_input", ["--find", "a", "--replace", "b", "in.txt", "out.txt"],
             {"in.txt": b"", "out.txt": b"old\r\n"}, after={"out.txt": b""}),
        Case("empty_replace_file", ["--find", "a", "--replace-file", "r.txt", "in.txt", "out.txt"],
             {"in.txt": b"a\n", "r.txt": b""}, after={"out.txt": b""}),
        # The job's messages, each with the option or file it concerns.
        Case("find_empty", ["--find", "", "--replace", "b", "in.txt", "out.txt"], {"in.txt": b"a\n"}, status=1,
             stderr="tarnwick-cli: Text is empty (--find)\n", after={"out.txt": None}, windows=True),
        Case("find_empty_equals", ["--find=", "--replace", "b", "in.txt", "out.txt"], {"in.txt": b"a\n"}, status=1,
             stderr="tarnwick-cli: Text is empty (--find)\n", after={"out.txt": None}),
        Case("markers_empty", ["--begin", "", "--end", "", "--replace", "b", "in.txt", "out.txt"],
             {"in.txt": b"a\n"}, status=1, stderr="tarnwick-cli: Begin & End texts is empty (--begin/--end)\n"),
        Case("input_name_empty", ["--find", "a", "--replace", "b", "", "out.txt"], status=1,
             stderr="tarnwick-cli: File name is empty (INPUT)\n", windows=True),
        Case("replace_text_empty", ["--find", "a", "--replace", "", "in.txt", "out.txt"], {"in.txt": b"a\n"},
             status=1, stderr="tarnwick-cli: Text is empty (--replace); use --delete to remove the match\n"),
        Case("replace_file_name_empty", ["--find", "a", "--replace-file", "", "in.txt", "out.txt"],
             {"in.txt": b"a\n"}, status=1, stderr="tarnwick-cli: File name is empty (--replace-file)\n"),
        Case("output_name_empty", ["--find", "a", "--replace", "b", "in.txt", ""], {"in.txt": b"a\n"}, status=1,
             stderr="tarnwick-cli: File name is empty (OUTPUT)\n"),
        Case("missing_input", ["--find", "a", "--replace", "b", "missing.txt", "out.txt"], status=1,
             stderr=f"tarnwick-cli: Bad file (INPUT 'missing.txt': {no_such})\n", after={"out.txt": None},
             windows=True, windows_stderr=starts_with("tarnwick-cli: Bad file (INPUT 'missing.txt': ")),
        Case("missing_replace_file", ["--find", "a", "--replace-file", "nope.txt", "in.txt", "out.txt"],
             {"in.txt": b"a\n"}, status=1,
             stderr=f"tarnwick-cli: Bad file (--replace-file 'nope.txt': {no_such})\n", after={"out.txt": None}),
        Case("output_in_missing_folder", ["--find", "a", "--replace", "b", "in.txt", "no/out.txt"],
             {"in.txt": b"a\n"}, status=1, stderr=starts_with("tarnwick-cli: Bad file (OUTPUT 'no/out.txt': ")),
        Case("output_is_a_folder", ["--find", "a", "--replace", "b", "in.txt", "dir"], {"in.txt": b"a\n"},
             setup=lambda folder: os.mkdir(os.path.join(folder, "dir")), status=1,
             stderr=starts_with("tarnwick-cli: Bad file (OUTPUT 'dir': ")),
        Case("replace_file_is_output", ["--find", "a", "--replace-file", "r.txt", "in.txt", "r.txt"],
             {"in.txt": b"a\n", "r.txt": b"1\n"}, status=1,
             stderr=starts_with("tarnwick-cli: Bad file (OUTPUT 'r.txt': "), after={"r.txt": b"1\n"}, windows=True),
        Case("input_is_output", ["--find", "a", "--replace", "b", "in.txt", "in.txt"], {"in.txt": b"a\n"},
             status=1, stderr=starts_with("tarnwick-cli: Bad file (OUTPUT 'in.txt': "),
             after={"in.txt": b"a\n"}, windows=True),
        # The system's share rule said "The process cannot access the file because it is being
        # used by another process." on Linux too.
        *(Case(f"output_is_input_{how}", ["--find", "a", "--replace", "b"] + extra + ["in.txt", output],
               {"in.txt": b"a\n"}, setup=setup, status=1, after={"in.txt": b"a\n"},
               stderr=f"tarnwick-cli: Bad file (OUTPUT '{output}': it is INPUT 'in.txt' itself; to edit a file in"
               " place, give it alone with -i)\n")
          for how, extra, output, setup in (
              ("by_another_path", [], "sub/../in.txt", lambda folder: os.mkdir(os.path.join(folder, "sub"))),
              ("by_a_dot_path", ["--append"], "./in.txt", None),
              ("through_a_link", [], "link.txt", lambda folder: os.symlink("in.txt", os.path.join(folder, "link.txt"))),
              ("by_a_hard_link", [], "hard.txt", lambda folder: os.link(os.path.join(folder, "in.txt"),
                                                                         os.path.join(folder, "hard.txt"))))),
        Case("usage_two_modes", ["--find", "a", "--begin", "[", "--replace", "b", "in.txt", "out.txt"], status=2,
             stderr="tarnwick-cli: --find cannot be combined with --begin/--end" + HINT, after={"out.txt": None},
             windows=True),
        Case("usage_two_sources", ["--find", "a", "--replace", "b", "--replace-file", "r", "in.txt", "out.txt"],
             status=2, stderr="tarnwick-cli: --replace cannot be combined with --replace-file" + HINT),
        Case("usage_no_source", ["--find", "a", "in.txt", "out.txt"], status=2,
             stderr="tarnwick-cli: give --replace TEXT, --replace-file FILE or --delete" + HINT),
        Case("usage_in_place_append", ["--find", "a", "--replace", "b", "--in-place", "--append", "f.txt"],
             {"f.txt": b"a\n"}, status=2, stderr="tarnwick-cli: --in-place cannot be combined with --append" + HINT,
             after={"f.txt": b"a\n"}),
        Case("version", ["--version"], stdout=b"tarnwick-cli 0.1.2.7\n", windows=True,
             windows_stdout=b"tarnwick-cli 0.1.2.7\r\n"),
        # Dry runs create and change nothing.
        Case("dry_run_creates_nothing", ["--find", "a", "--replace", "b", "--dry-run", "--stats", "in.txt",
                                         "out.txt"], {"in.txt": b"a\nc\n\n"}, after={"out.txt": None},
             stderr="tarnwick-cli: 3 lines read, 1 matched, 2 written, 1 replacement lines taken, 0 ring rewinds\n",
             windows=True),
        Case("dry_run_keeps_output", ["--find", "a", "--replace", "b", "--dry-run", "in.txt", "out.txt"],
             {"in.txt": b"a\n", "out.txt": b"old\r\n"}, after={"out.txt": b"old\r\n"}),
        Case("dry_run_standard_output", ["--find", "a", "--replace", "b", "--dry-run", "in.txt", "-"],
             {"in.txt": b"a\n"}),
        Case("dry_run_still_refuses", ["--find", "a", "--replace", "b", "--dry-run", "in.txt", ""],
             {"in.txt": b"a\n"}, status=1, stderr="tarnwick-cli: File name is empty (OUTPUT)\n"),
        # --must-match.
        Case("must_match_none", ["--find", "zz", "--replace", "b", "--must-match", "in.txt", "out.txt"],
             {"in.txt": b"a\n"}, status=3, after={"out.txt": b"a\r\n"},
             stderr="tarnwick-cli: no line matched (--must-match)\n", windows=True),
        Case("must_match_found", ["--find", "a", "--replace", "b", "--must-match", "in.txt", "out.txt"],
             {"in.txt": b"a\n"}, after={"out.txt": b"b\r\n"}),
        Case("must_match_empty_input", ["--find", "a", "--replace", "b", "--must-match", "in.txt", "out.txt"],
             {"in.txt": b""}, status=3, stderr="tarnwick-cli: no line matched (--must-match)\n"),
        # In place.
        Case("in_place", ["--find", "a", "--replace", "b", "--in-place", "f.txt"], {"f.txt": b"a\nc\n"},
             after={"f.txt": crlf(b"b", b"c")}, check=only_files("f.txt"), windows=True),
        Case("in_place_suffix", ["--find", "a", "--replace", "b", "--in-place=.bak", "f.txt"], {"f.txt": b"a\n"},
             after={"f.txt": b"b\r\n", "f.txt.bak": b"a\n"}, check=only_files("f.txt", "f.txt.bak"), windows=True),
        Case("in_place_suffix_replaces_old_copy", ["--find", "a", "--replace", "b", "--in-place=~", "f.txt"],
             {"f.txt": b"a\n", "f.txt~": b"older\n"}, after={"f.txt": b"b\r\n", "f.txt~": b"a\n"}, windows=True),
        Case("in_place_in_folder", ["--find", "a", "--replace", "b", "--in-place", "sub/f.txt"],
             {"sub/f.txt": b"a\n"}, after={"sub/f.txt": b"b\r\n"}, check=only_files("sub", "sub/f.txt"),
             windows=True),
        Case("in_place_backslash_folder", ["--find", "a", "--replace", "b", "--in-place=.bak", "sub\\f.txt"],
             {"sub/f.txt": b"a\n"}, after={"sub/f.txt": b"b\r\n", "sub/f.txt.bak": b"a\n"},
             check=only_files("sub", "sub/f.txt", "sub/f.txt.bak"), windows=True, native=False),
        Case("in_place_keeps_permission_bits", ["--find", "a", "--replace", "b", "--in-place", "f.txt"],
             {"f.txt": b"a\n"}, setup=lambda folder: os.chmod(os.path.join(folder, "f.txt"), 0o754),
             after={"f.txt": b"b\r\n"},
             check=lambda folder, result: [] if mode_of(os.path.join(folder, "f.txt")) == 0o754
             else [f"mode {oct(mode_of(os.path.join(folder, 'f.txt')))}, expected 0o754"]),
        # The new file once became root's when root edited another user's file in place.
        Case("in_place_keeps_owner_and_group", ["--find", "a", "--replace", "b", "--in-place", "f.txt"],
             {"f.txt": b"a\n"}, setup=give_away, after={"f.txt": b"b\r\n"}, check=owned_as_given),
        Case("in_place_eol_lf", ["--find", "a", "--replace", "b", "--eol", "lf", "--in-place", "f.txt"],
             {"f.txt": b"a\r\nc\r\n"}, after={"f.txt": b"b\nc\n"}),
        Case("in_place_follows_link", ["--find", "a", "--replace", "b", "--in-place=.bak", "link.txt"],
             {"real.txt": b"a\n"}, setup=lambda folder: os.symlink("real.txt", os.path.join(folder, "link.txt")),
             after={"real.txt": b"b\r\n", "real.txt.bak": b"a\n"},
             check=lambda folder, result: [] if os.readlink(os.path.join(folder, "link.txt")) == "real.txt"
             else ["link.txt is no longer the link"]),
        Case("in_place_dry_run", ["--find", "a", "--replace", "b", "--in-place=.bak", "--dry-run", "--stats",
                                  "f.txt"], {"f.txt": b"a\n"}, after={"f.txt": b"a\n", "f.txt.bak": None},
             stderr="tarnwick-cli: 1 lines read, 1 matched, 1 written, 1 replacement lines taken, 0 ring rewinds\n",
             check=only_files("f.txt")),
        Case("in_place_stats", ["--find", "a", "--replace-file", "r.txt", "--ring", "--stats", "--in-place",
                                "f.txt"], {"f.txt": b"a\nc\na\na\n", "r.txt": b"1\n2\n"},
             after={"f.txt": crlf(b"1", b"c", b"2", b"1")},
             stderr="tarnwick-cli: 4 lines read, 3 matched, 4 written, 3 replacement lines taken, 1 ring rewinds\n"),
        # In place: every other end leaves FILE byte for byte as it was and no temporary file.
        Case("in_place_job_message", ["--find", "", "--replace", "b", "--in-place=.bak", "f.txt"],
             {"f.txt": b"a\n"}, status=1, stderr="tarnwick-cli: Text is empty (--find)\n",
             after={"f.txt": b"a\n", "f.txt.bak": None}, check=only_files("f.txt"), windows=True),
        Case("in_place_replace_file_used_up", ["--find", "m", "--replace-file", "r.txt", "--in-place=.bak",
                                               "f.txt"], {"f.txt": b"m\nm\nm\n", "r.txt": b"1\n"}, status=1,
             stderr="tarnwick-cli: End of Replace file (--replace-file 'r.txt')\n",
             after={"f.txt": b"m\nm\nm\n", "f.txt.bak": None}, check=only_files("f.txt", "r.txt"), windows=True),
        Case("in_place_quiet_end", ["--find", "m", "--replace-file", "r.txt", "--in-place", "f.txt"],
             {"f.txt": b"m\n", "r.txt": b""}, after={"f.txt": b"m\n"}, check=only_files("f.txt", "r.txt")),
        Case("in_place_must_match_none", ["--find", "zz", "--replace", "b", "--no-unchanged", "--must-match",
                                          "--in-place", "f.txt"], {"f.txt": b"a\n"}, status=3,
             stderr="tarnwick-cli: no line matched (--must-match)\n", after={"f.txt": b"a\n"},
             check=only_files("f.txt")),
        Case("in_place_missing_file", ["--find", "a", "--replace", "b", "--in-place", "f.txt"], status=1,
             stderr=f"tarnwick-cli: Bad file (FILE 'f.txt': {no_such})\n", check=only_files()),
        Case("in_place_file_is_a_folder", ["--find", "a", "--replace", "b", "--in-place", "dir"],
             setup=lambda folder: os.mkdir(os.path.join(folder, "dir")), status=1,
             stderr=starts_with("tarnwick-cli: Bad file (FILE 'dir': "), check=only_files("dir")),
        Case("in_place_folder_is_a_file", ["--find", "a", "--replace", "b", "--in-place", "plain/f.txt"],
             {"plain": b"a\n"}, status=1, stderr=starts_with("tarnwick-cli: Bad file (FILE 'plain/f.txt': "),
             after={"plain": b"a\n"}, check=only_files("plain")),
        Case("in_place_copy_name_taken_by_folder", ["--find", "a", "--replace", "b", "--in-place=.bak", "f.txt"],
             {"f.txt": b"a\n", "f.txt.bak/keep": b"k"}, status=1,
             stderr=starts_with("tarnwick-cli: cannot keep the original as 'f.txt.bak': "),
             after={"f.txt": b"a\n", "f.txt.bak/keep": b"k"}, check=only_files("f.txt", "f.txt.bak", "f.txt.bak/keep"),
             windows=True),
        # The temporary name keeps at most 200 bytes of FILE's name, so a long one still fits.
        Case("in_place_long_names", ["--find", "a", "--replace", "b", "--in-place", LONG_FILE],
             {LONG_FILE: b"a\n"}, after={LONG_FILE: b"b\r\n"}),
        Case("in_place_long_base_name", ["--find", "a", "--replace", "b", "--in-place", "e" * 250],
             {"e" * 250: b"a\n"}, after={"e" * 250: b"b\r\n"}, check=only_files("e" * 250)),
        # Arguments in messages never reach the terminal raw.
        Case("control_bytes_escaped_in_usage_error", ["--bogus\033[2J\n"], status=2,
             stderr="tarnwick-cli: unknown option '--bogus\\033[2J\\n'" + HINT),
        Case("control_bytes_escaped_in_file_name", ["--find", "a", "--replace", "b", "in\x07\t.txt", "out.txt"],
             status=1, stderr=f"tarnwick-cli: Bad file (INPUT 'in\\007\\t.txt': {no_such})\n", after={"out.txt": None}),
        Case("in_place_not_a_regular_file", ["--find", "a", "--replace", "b", "--in-place", "fifo"],
             setup=lambda folder: os.mkfifo(os.path.join(folder, "fifo")), status=1,
             stderr="tarnwick-cli: Bad file (FILE 'fifo': not a regular file, cannot be edited in place)\n",
             check=only_files("fifo")),
        Case("output_full_device", ["--find", "a", "--replace", "b", "in.txt", "/dev/full"], {"in.txt": b"a\n"},
             status=1, stderr="tarnwick-cli: Bad file (OUTPUT '/dev/full': No space left on device)\n"),
    ]
    # The rows above hold the dialog's rules for writing lines; the filter's own rows follow.
    for row in rows:
        row.args = DIALOG + row.args
    rows += filter_rows()
    rows += many_files_rows()
    rows += script_rows()
    return [row for row in rows if (row.windows if windows else row.native)]


def many_files_rows():
    """Many files: each its own job, printed in the order of the names; previews write nothing."""
    find_a = ["--find", "a", "--replace", "b"]
    three = {"x.txt": b"a\n", "d/y.txt": b"ca\r\n", "z.txt": b"none\n"}
    return [
        Case("many_in_place", find_a + ["-i", "x.txt", "d/y.txt", "z.txt"], three,
             after={"x.txt": b"b\n", "d/y.txt": b"cb\r\n", "z.txt": b"none\n"},
             check=only_files("x.txt", "d", "d/y.txt", "z.txt"), windows=True),
        Case("many_in_place_no_sync", find_a + ["-i", "--no-sync", "x.txt", "d/y.txt", "z.txt"], three,
             after={"x.txt": b"b\n", "d/y.txt": b"cb\r\n", "z.txt": b"none\n"},
             check=only_files("x.txt", "d", "d/y.txt", "z.txt"), windows=True),
        Case("many_in_place_stats", find_a + ["-i", "--stats", "x.txt", "d/y.txt", "z.txt"], three,
             stderr="tarnwick-cli: x.txt: 1 lines read, 1 matched, 1 written, 1 replacement lines taken, 0 ring rewinds\n"
                    "tarnwick-cli: d/y.txt: 1 lines read, 1 matched, 1 written, 1 replacement lines taken, 0 ring "
                    "rewinds\n"
                    "tarnwick-cli: total: 3 files, 2 changed, 3 lines read, 2 matched, 3 written, 2 replacement lines "
                    "taken, 0 ring rewinds\n", windows=True),
        Case("many_one_fails_the_others_go_on", find_a + ["-i", "x.txt", "missing.txt", "z.txt", "d/y.txt"], three,
             status=1, after={"x.txt": b"b\n", "d/y.txt": b"cb\r\n"},
             stderr="tarnwick-cli: Bad file (FILE 'missing.txt': No such file or directory)\n",
             windows_stderr=starts_with("tarnwick-cli: Bad file (FILE 'missing.txt': "),
             windows=True),
        Case("many_must_match_none", ["--find", "q", "--replace", "b", "--must-match", "-i", "x.txt", "z.txt"], three,
             status=3, stderr="tarnwick-cli: no line matched in any file (--must-match)\n",
             after={"x.txt": b"a\n", "z.txt": b"none\n"}),
        Case("diff_one_file", find_a + ["--diff", "d/y.txt", "z.txt"], three,
             stdout=b"--- a/d/y.txt\n+++ b/d/y.txt\n@@ -1 +1 @@\n-ca\r\n+cb\r\n", after=three,
             check=only_files("x.txt", "d", "d/y.txt", "z.txt"), windows=True),
        Case("diff_context_zero_in_place_writes_nothing", find_a + ["--diff", "-U0", "-i", "f.txt"],
             {"f.txt": b"1\n2\na\n3\n"}, stdout=b"--- a/f.txt\n+++ b/f.txt\n@@ -3 +3 @@\n-a\n+b\n",
             after={"f.txt": b"1\n2\na\n3\n"}, check=only_files("f.txt")),
        Case("list_recursive_sorted_hidden_skipped", find_a + ["-r", "-l"],
             {"b.txt": b"a\n", "a/x.txt": b"a\n", "a-b.txt": b"a\n", ".h.txt": b"a\n", "n.txt": b"n\n"},
             stdout=b"a-b.txt\na/x.txt\nb.txt\n", windows=True),
        Case("list_null", find_a + ["-l0", "x.txt", "z.txt", "d/y.txt"], three, stdout=b"x.txt\0d/y.txt\0",
             after=three, windows=True),
        Case("dry_run_stats_lists_what_would_change", find_a + ["-rn", "--stats"], three,
             stderr="tarnwick-cli: d/y.txt: 1 lines read, 1 matched, 1 written, 1 replacement lines taken, 0 ring "
                    "rewinds\n"
                    "tarnwick-cli: x.txt: 1 lines read, 1 matched, 1 written, 1 replacement lines taken, 0 ring rewinds\n"
                    "tarnwick-cli: total: 3 files, 2 would change, 3 lines read, 2 matched, 3 written, 2 replacement "
                    "lines taken, 0 ring rewinds\n", after=three),
        Case("output_dir", find_a + ["-o", "out", "x.txt", "d/y.txt"], three,
             after={"out/x.txt": b"b\n", "out/d/y.txt": b"cb\r\n", "x.txt": b"a\n"}, windows=True),
        Case("output_dir_refuses_dot_dot", find_a + ["-o", "out", "../x.txt"], status=2,
             stderr="tarnwick-cli: --output-dir takes INPUT names below this folder, without '..': not '../x.txt'"
                    + HINT, after={"out": None}, windows=True),
        Case("many_with_an_expression", ["-E", "--find", "a(.)", "--replace", "<$1>", "-g", "-i", "p.txt", "q.txt"],
             {"p.txt": b"ab ac\n", "q.txt": b"zz\nad\n"}, after={"p.txt": b"<b> <c>\n", "q.txt": b"zz\n<d>\n"},
             windows=True),
        Case("many_with_a_map", ["--map", "m.tsv", "--diff", "p.txt", "q.txt"],
             {"p.txt": b"a cat\n", "q.txt": b"no\n", "m.tsv": b"cat\tdog\n"},
             stdout=b"--- a/p.txt\n+++ b/p.txt\n@@ -1 +1 @@\n-a cat\n+a dog\n", windows=True),
        Case("replace_file_restarts_for_each_file", ["--find", "a", "--replace-file", "r.txt", "-i", "p.txt", "q.txt"],
             {"p.txt": b"a\na\n", "q.txt": b"a\n", "r.txt": b"1\n2\n"},
             after={"p.txt": b"1\n2\n", "q.txt": b"1\n"}, windows=True),
        Case("replace_file_used_up_names_the_file", ["--find", "a", "--replace-file", "r.txt", "-i", "p.txt", "q.txt"],
             {"p.txt": b"a\na\n", "q.txt": b"a\n", "r.txt": b"1\n"}, status=1,
             stderr="tarnwick-cli: 'p.txt': End of Replace file (--replace-file 'r.txt')\n",
             after={"p.txt": b"a\na\n", "q.txt": b"1\n"}, windows=True),
    ]


DIALOG = ["--layout", "dialog"]


def filter_rows():
    """The default layout: every byte that is no part of a match goes out as it came in."""
    find_ab = ["--find", "ab", "--replace", "X"]
    return [
        # The short way, on both platforms: FIND REPLACE as operands, a rename in every case style,
        # a template with backslashes and case operators, the first match of a file only, a type.
        Case("find_replace_operands", ["-g", "b", "X", "in.txt", "out.txt"], {"in.txt": b"abb\r\nb\n"},
             after={"out.txt": b"aXX\r\nX\n"}, windows=True),
        Case("preserve_case_styles", ["-k", "-g", "foo_bar", "baz_qux", "in.txt", "out.txt"],
             {"in.txt": b"foo_bar FOO_BAR fooBar FooBar foo-bar\n"},
             after={"out.txt": b"baz_qux BAZ_QUX bazQux BazQux baz-qux\n"}, windows=True),
        Case("template_backslashes", ["-E", "-g", r"(\w+)=(\w+)", r"\U\2\E=\u\1", "in.txt", "out.txt"],
             {"in.txt": b"key=value a=b\n"}, after={"out.txt": b"VALUE=Key B=A\n"}, windows=True),
        Case("max_count_one", ["-m", "1", "a", "X", "in.txt", "out.txt"], {"in.txt": b"a\na\n"},
             after={"out.txt": b"X\na\n"}, windows=True),
        Case("type_picks_the_files", ["-r", "-l", "-t", "py", "a", "X"], {"x.py": b"a\n", "y.c": b"a\n"},
             stdout=b"x.py\n", windows=True),
        Case("keep_is_the_default", find_ab + ["in.txt", "out.txt"], {"in.txt": b"ab\n\ncd\r\nab"},
             after={"out.txt": b"X\n\ncd\r\nX"}, windows=True),
        Case("keep_in_place", find_ab + ["-i", "f.txt"], {"f.txt": b"ab\r\n\n\x1aab\rab\n"},
             after={"f.txt": b"X\r\n\n\x1aX\rab\n"}, check=only_files("f.txt"), windows=True),
        Case("keep_one_name_goes_to_standard_output", find_ab + ["in.txt"], {"in.txt": b"ab ab\n"},
             stdout=b"X ab\n", windows=True),
        Case("keep_all", ["-g"] + find_ab + ["in.txt"], {"in.txt": b"ab ab\nabab\n"}, stdout=b"X X\nXX\n",
             windows=True),
        Case("keep_delete", ["--find", "ab", "--delete", "-g", "in.txt"], {"in.txt": b"xabyab\n"}, stdout=b"xy\n"),
        Case("replace_empty_names_delete", ["--find", "ab", "--replace", "", "in.txt"], {"in.txt": b"ab\n"}, status=1,
             stderr="tarnwick-cli: Text is empty (--replace); use --delete to remove the match\n"),
        Case("keep_append_cuts_nothing", find_ab + ["--append", "in.txt", "out.txt"],
             {"in.txt": b"ab\n", "out.txt": b"old\x1atail"}, after={"out.txt": b"old\x1atailX\n"}),
        # Appending to a pipe named as OUTPUT once failed with "Illegal seek".
        Case("keep_append_to_a_pipe_by_name", find_ab + ["--append", "in.txt", "/dev/stdout"], {"in.txt": b"ab\n"},
             stdout=b"X\n"),
        Case("dialog_append_to_a_pipe_by_name", ["--layout", "dialog"] + find_ab + ["--append", "in.txt", "/dev/stdout"],
             {"in.txt": b"ab\n"}, stdout=b"X\r\n"),
        Case("keep_replace_file_each_occurrence", ["-g", "--find", "a", "--replace-file", "r.txt", "in.txt"],
             {"in.txt": b"a a\n\na\n", "r.txt": b"1\r\n2\n3\n"}, stdout=b"1 2\n\n3\n"),
        Case("eol_needs_dialog_layout", ["--eol", "lf"] + find_ab + ["in.txt", "out.txt"], status=2,
             stderr="tarnwick-cli: --eol needs --layout dialog (the keep layout writes each line end as it was read)"
             + HINT),
        Case("in_place_standard_input", find_ab + ["-i", "-"], status=2,
             stderr="tarnwick-cli: --in-place cannot edit standard input ('-'); write ./- for a file named '-'" + HINT),
        Case("three_names", find_ab + ["a", "b", "c"], status=2,
             stderr="tarnwick-cli: too many file names: give INPUT and OUTPUT, or one INPUT for standard output"
             " (many files take --in-place, --output-dir, --diff or --list)" + HINT +
             "tarnwick-cli: probably meant: tarnwick-cli -i --find ab --replace X a b c\n"),
        # Windows said "Access is denied." of a folder given as INPUT.
        Case("input_is_a_folder_in_the_systems_words", find_ab + ["dir", "out.txt"],
             setup=lambda folder: os.mkdir(os.path.join(folder, "dir")), status=1,
             stderr="tarnwick-cli: Bad file (INPUT 'dir': Is a directory)\n", windows=True,
             windows_stderr="tarnwick-cli: Bad file (INPUT 'dir': This is a folder, not a file.)\n"),
        Case("replace_file_is_a_folder", ["--find", "a", "--replace-file", "dir", "in.txt", "out.txt"],
             {"in.txt": b"a\n"}, setup=lambda folder: os.mkdir(os.path.join(folder, "dir")), status=1,
             stderr="tarnwick-cli: Bad file (--replace-file 'dir': Is a directory)\n", after={"out.txt": None},
             windows=True,
             windows_stderr="tarnwick-cli: Bad file (--replace-file 'dir': This is a folder, not a file.)\n"),
        Case("input_in_missing_folder_in_the_systems_words", find_ab + ["no/in.txt", "out.txt"], status=1,
             stderr="tarnwick-cli: Bad file (INPUT 'no/in.txt': No such file or directory)\n"),
        Case("output_folder_in_the_systems_words", find_ab + ["in.txt", "dir"], {"in.txt": b"ab\n"},
             setup=lambda folder: os.mkdir(os.path.join(folder, "dir")), status=1,
             stderr="tarnwick-cli: Bad file (OUTPUT 'dir': Is a directory)\n"),
        Case("dash_named_file", find_ab + ["./-"], {"-": b"ab\n"}, stdout=b"X\n"),
        # Each star tried at every place it could end took exponential time: 5.7 s for 5 stars
        # on 100 bytes, hours for these.
        Case("glob_of_many_stars_on_a_long_name",
             ["--find", "a", "--replace", "b", "-r", "-l", "--glob", "*a" * 30 + "*b", "--glob", "*a" * 30 + "*c"],
             {"a" * 200: b"a\n", "a" * 200 + "c": b"a\n"}, stdout=("a" * 200 + "c\n").encode(), windows=True),
        # Without a git program (none under Wine) the ignore rules held nowhere: every file was edited.
        Case("ignore_rules_without_git", ["--find", "a", "--replace", "b", "-r", "-l"],
             {".git/HEAD": b"ref: refs/heads/main\n", ".git/info/exclude": b"*.tmp\n",
              ".gitignore": b"*.log\r\nout/\r\n", "a.txt": b"a\n", "b.log": b"a\n", "c.tmp": b"a\n",
              "out/d.txt": b"a\n", "sub/.gitignore": b"!keep.log\n", "sub/keep.log": b"a\n"},
             stdout=b"a.txt\nsub/keep.log\n", windows=True),
        # Globs go by the file system's idea of a name: without regard to case on Windows only.
        Case("glob_case_as_the_system_has_it", ["--find", "a", "--replace", "b", "-r", "-l", "--glob", "*.TXT",
                                                "--exclude", "SKIP"],
             {"a.txt": b"a\n", "B.TXT": b"a\n", "c.md": b"a\n", "skip/d.txt": b"a\n"}, stdout=b"B.TXT\n",
             windows=True, windows_stdout=b"B.TXT\na.txt\n"),
    ]


# Names of any script: each kind goes through an in-place edit, INPUT to OUTPUT, the walk, --list,
# a message and a diff that git applies; on Windows they pass the wide calls as UTF-16.
SCRIPT_NAMES = {
    "latin": "café.txt",
    "cjk": "中文の名前.txt",
    "emoji": "😀 smile.txt",
    "combining": "e\u0301t\u00e9.txt",
    "space": "a name with spaces.txt",
}

# Beyond the 260 characters of a plain Windows name (and the dialog's 259 bytes): three folders
# of 120 characters, and an OUTPUT of 259 whose temporary file beside it is longer still.
DEEP_FOLDER = "/".join(["d" * 120] * 3)
DEEP_FILE = DEEP_FOLDER + "/f.txt"
OUTPUT_259 = "o" * 127 + "/" + "p" * 127 + ".txt"


def names_in_stderr(prefix):
    """A message prefix with names in UTF-8, as run_case reads standard error (Latin-1)."""
    return starts_with(prefix.encode("utf-8").decode("latin-1"))


def diff_applies(name, expected):
    """The diff on standard output, applied by git to the untouched file, gives `expected`."""
    def check(folder, result):
        applied = subprocess.run(["git", "apply", "-"], cwd=folder, input=result.stdout, capture_output=True)
        if applied.returncode != 0:
            return [f"git apply failed: {applied.stderr.decode(errors='replace').strip()}"]
        with open(os.path.join(folder, name), "rb") as f:
            actual = f.read()
        return [] if actual == expected else [f"{name} after git apply holds {actual!r}, expected {expected!r}"]
    return check


def attributes_kept(name, mode_test, attribute):
    """After -i: the new text, the Unix mode as `mode_test` wants it, and Wine's DOS attribute."""
    def check(folder, result):
        path = os.path.join(folder, name)
        problems = [] if mode_test(mode_of(path)) else [f"mode {mode_of(path):o} of {name} not kept"]
        if attribute is not None:
            found = os.getxattr(path, "user.DOSATTRIB") if "user.DOSATTRIB" in os.listxattr(path) else b""
            if found != attribute:
                problems.append(f"DOS attributes {found!r}, expected {attribute!r}")
        return problems
    return check


def set_up(name, mode=None, attribute=None):
    def setup(folder):
        path = os.path.join(folder, name)
        if attribute is not None:
            os.setxattr(path, "user.DOSATTRIB", attribute)
        if mode is not None:
            os.chmod(path, mode)
    return setup


def script_rows():
    find_a = ["--find", "a", "--replace", "b"]
    rows = []
    for kind, name in SCRIPT_NAMES.items():
        other = "out " + name
        rows += [
            Case(f"{kind}_name_in_place", find_a + ["-i", name], {name: b"a\n"}, after={name: b"b\n"},
                 check=only_files(name), windows=True),
            Case(f"{kind}_names_input_to_output", find_a + [name, other], {name: b"xa\n"},
                 after={name: b"xa\n", other: b"xb\n"}, windows=True),
            Case(f"{kind}_name_walked_and_listed", find_a + ["-r", "-l"], {"sub/" + name: b"a\n", "n.txt": b"n\n"},
                 stdout=("sub/" + name + "\n").encode("utf-8"), windows=True),
            Case(f"{kind}_name_in_place_walked", find_a + ["-r", "-i"], {"sub/" + name: b"a\n"},
                 after={"sub/" + name: b"b\n"}, windows=True),
            Case(f"{kind}_name_in_a_message", find_a + ["-i", "missing " + name], status=1,
                 stderr=names_in_stderr(f"tarnwick-cli: Bad file (FILE 'missing {name}': "), windows=True),
            Case(f"{kind}_name_diff_applies", find_a + ["--diff", name], {name: b"1\na\n"}, stdout=None,
                 check=diff_applies(name, b"1\nb\n"), windows=True),
        ]
    rows += [
        # Texts on the command line arrive as UTF-8 too, split as the C runtime splits them.
        Case("utf8_find_and_replace_texts", ["--find", "é中", "--replace", "ü😀", "-g", "in.txt"],
             {"in.txt": "café中 é中\n".encode()}, stdout="cafü😀 ü😀\n".encode(), windows=True),
        Case("quotes_and_backslashes_in_arguments", ["--find", 'a"b\\', "--replace", '\\"', "in.txt"],
             {"in.txt": b'xa"b\\y\n'}, stdout=b'x\\"y\n', windows=True),
        Case("empty_argument_kept", ["--find", "a", "--replace", "", "in.txt"], {"in.txt": b"a\n"}, status=1,
             stderr="tarnwick-cli: Text is empty (--replace); use --delete to remove the match\n", windows=True),
        Case("long_path_in_place", find_a + ["--in-place=.bak", DEEP_FILE], {DEEP_FILE: b"a\n"},
             after={DEEP_FILE: b"b\n", DEEP_FILE + ".bak": b"a\n"}, windows=True),
        Case("long_path_input_to_output", find_a + [DEEP_FILE, DEEP_FOLDER + "/out.txt"], {DEEP_FILE: b"a\n"},
             after={DEEP_FOLDER + "/out.txt": b"b\n"}, windows=True),
        Case("long_path_dialog_layout", DIALOG + find_a + [DEEP_FILE], {DEEP_FILE: b"a\n"}, stdout=b"b\r\n",
             windows=True, native=False),
        Case("long_path_walked", find_a + ["-r", "-l"], {DEEP_FILE: b"a\n"}, stdout=(DEEP_FILE + "\n").encode(),
             windows=True, native=False),
        Case("long_path_output_beside_259_characters", find_a + ["in.txt", OUTPUT_259],
             {"in.txt": b"a\n", OUTPUT_259: b"old\n"}, after={OUTPUT_259: b"b\n"}, windows=True),
        # Wine keeps the read-only attribute as the owner's write bit and the hidden one in an
        # extended attribute; a read-only file is replaced as POSIX replaces one, and stays so.
        Case("in_place_keeps_read_only", find_a + ["-i", "f.txt"], {"f.txt": b"a\n"}, after={"f.txt": b"b\n"},
             setup=set_up("f.txt", mode=0o444), check=attributes_kept("f.txt", lambda m: m & 0o222 == 0, None),
             windows=True, native=False),
        Case("in_place_keeps_hidden", find_a + ["-i", "f.txt"], {"f.txt": b"a\n"}, after={"f.txt": b"b\n"},
             setup=set_up("f.txt", attribute=b"0x2"), check=attributes_kept("f.txt", lambda m: True, b"0x2"),
             windows=True, native=False),
        # Under Wine -i once turned 0750 into 0644: the Unix mode of FILE and of an OUTPUT is kept.
        Case("in_place_keeps_unix_mode_0750", find_a + ["-i", "café.txt"], {"café.txt": b"a\n"},
             after={"café.txt": b"b\n"}, setup=set_up("café.txt", mode=0o750),
             check=attributes_kept("café.txt", lambda m: m == 0o750, None), windows=True),
        Case("in_place_keeps_unix_mode_0604_long_path", find_a + ["-i", DEEP_FILE], {DEEP_FILE: b"a\n"},
             after={DEEP_FILE: b"b\n"}, setup=set_up(DEEP_FILE, mode=0o604),
             check=attributes_kept(DEEP_FILE, lambda m: m == 0o604, None), windows=True),
        Case("output_keeps_unix_mode", find_a + ["in.txt", "out.txt"], {"in.txt": b"a\n", "out.txt": b"old\n"},
             after={"out.txt": b"b\n"}, setup=set_up("out.txt", mode=0o700),
             check=attributes_kept("out.txt", lambda m: m == 0o700, None), windows=True),
        Case("in_place_backup_over_read_only_backup", find_a + ["--in-place=.bak", "f.txt"],
             {"f.txt": b"a\n", "f.txt.bak": b"older\n"}, after={"f.txt": b"b\n", "f.txt.bak": b"a\n"},
             setup=lambda folder: [os.chmod(os.path.join(folder, name), 0o444) for name in ("f.txt", "f.txt.bak")],
             check=only_files("f.txt", "f.txt.bak"), windows=True),
        Case("in_place_keeps_read_only_and_hidden_with_backup", find_a + ["--in-place=.bak", "f.txt"],
             {"f.txt": b"a\n"}, after={"f.txt": b"b\n", "f.txt.bak": b"a\n"},
             setup=set_up("f.txt", mode=0o444, attribute=b"0x2"),
             check=attributes_kept("f.txt", lambda m: m & 0o222 == 0, b"0x2"), windows=True, native=False),
    ]
    return rows


# A name of 242 bytes whose temporary file beside it needs more than the longest name allowed.
LONG_FILE = "d" * 240 + "/f"


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def only_files(*names):
    def check(folder, result):
        present = sorted(os.path.relpath(os.path.join(root, name), folder)
                         for root, dirs, files in os.walk(folder) for name in dirs + files)
        return [] if present == sorted(names) else [f"files {present}, expected {sorted(names)}"]
    return check


def leftovers(folder):
    return [os.path.join(root, name) for root, dirs, files in os.walk(folder) for name in files
            if name.startswith(".tarnwick-")]


class Runner:
    def __init__(self, program, runner):
        self.command = ([runner] if runner else []) + [program]

    def run(self, args, cwd, stdout=subprocess.PIPE, **kwargs):
        return subprocess.run(self.command + args, cwd=cwd, stdin=subprocess.DEVNULL, stdout=stdout,
                              stderr=subprocess.PIPE, timeout=TIMEOUT, **kwargs)

    def start(self, args, cwd, **kwargs):
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        return subprocess.Popen(self.command + args, cwd=cwd, **kwargs)


def run_case(runner, case, windows):
    problems = []
    with tempfile.TemporaryDirectory(prefix="tarnwick-cli-case-") as folder:
        for name, data in case.files.items():
            path = os.path.join(folder, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        if case.setup:
            case.setup(folder)
        # A preview's scratch file goes to TMPDIR: natively one of the row's own, beside its folder.
        # Wine keeps its server's socket under TMPDIR, so there the prefix's own temporary folder
        # (unique names per process) serves every row.
        with tempfile.TemporaryDirectory(prefix="tarnwick-cli-tmp-") as scratch:
            env = None if windows else dict(os.environ, TMPDIR=scratch)
            result = runner.run(case.args, folder, env=env)
        stderr = result.stderr.decode("latin-1")
        if windows:
            stderr = stderr.replace("\r\n", "\n")
        if result.returncode != case.status:
            problems.append(f"exit status {result.returncode}, expected {case.status}")
        expected_stdout = case.windows_stdout if windows and case.windows_stdout is not None else case.stdout
        if expected_stdout is not None and result.stdout != expected_stdout:
            problems.append(f"stdout {result.stdout!r}, expected {expected_stdout!r}")
        expected_stderr = case.windows_stderr if windows and case.windows_stderr is not None else case.stderr
        if callable(expected_stderr):
            problem = expected_stderr(stderr)
            if problem:
                problems.append(f"{problem}; actual {stderr!r}")
        elif stderr != expected_stderr:
            problems.append(f"stderr {stderr!r}, expected {expected_stderr!r}")
        for name, data in case.after.items():
            path = os.path.join(folder, name)
            if data is None:
                if os.path.lexists(path):
                    problems.append(f"{name} exists, expected none")
            elif not os.path.isfile(path):
                problems.append(f"{name} missing")
            else:
                with open(path, "rb") as f:
                    actual = f.read()
                if actual != data:
                    problems.append(f"{name} holds {actual[:200]!r}, expected {data[:200]!r}")
        if case.check:
            problems += case.check(folder, result)
        problems += [f"temporary file left: {path}" for path in leftovers(folder)]
    return problems


# --- Cases that need more than a table row ---------------------------------------------------

def big_input(folder):
    """About 50 MB of CR LF lines, so that a run with 128-byte blocks takes a while."""
    line = b"line with a [name] to be replaced and some more text\r\n"
    path = os.path.join(folder, "big.txt")
    with open(path, "wb") as f:
        chunk = line * 20000
        for _ in range(50 * 1024 * 1024 // len(chunk)):
            f.write(chunk)
    return path


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def interrupt_while_working(runner, folder, args, watched, signal_number):
    """Starts a run, freezes it once `watched()` has grown, delivers the signal, lets it go on.

    The process is stopped before the signal arrives, so the signal always lands in the middle of
    the line loop however fast the machine is.
    """
    process = runner.start(args, folder, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    deadline = time.monotonic() + TIMEOUT
    try:
        while time.monotonic() < deadline and process.poll() is None and watched() < 65536:
            time.sleep(0.002)
        if process.poll() is not None:
            return process.returncode, process.stderr.read().decode("latin-1"), "ended before it was interrupted"
        process.send_signal(signal.SIGSTOP)
        process.send_signal(signal_number)
        process.send_signal(signal.SIGCONT)
        stderr = process.communicate(timeout=TIMEOUT)[1].decode("latin-1")
        return process.returncode, stderr, None
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def size_of_temporary(folder):
    names = [name for name in os.listdir(folder) if name.startswith(".tarnwick-")]
    return os.path.getsize(os.path.join(folder, names[0])) if names else 0


def check_interrupts(runner, windows=False):
    """Under Wine a SIGINT reaches the program as the console's Ctrl+C event."""
    problems = {}
    with tempfile.TemporaryDirectory(prefix="tarnwick-cli-interrupt-") as folder:
        path = big_input(folder)
        before = digest(path)

        status, stderr, problem = interrupt_while_working(
            runner, folder, DIALOG + ["--begin", "[", "--end", "]", "--replace", "X", "--block-size", "128",
                             "--in-place=.bak", "big.txt"], lambda: size_of_temporary(folder), signal.SIGINT)
        found = [problem] if problem else []
        if status != 130:
            found.append(f"exit status {status}, expected 130")
        if stderr.replace("\r\n", "\n") != "tarnwick-cli: interrupted\n":
            found.append(f"stderr {stderr!r}")
        if digest(path) != before:
            found.append("big.txt changed")
        found += [f"left behind: {name}" for name in os.listdir(folder) if name != "big.txt"]
        problems["interrupt_in_place_sigint"] = found
        if windows:
            return problems

        out = os.path.join(folder, "out.txt")
        # 128 and the signal, as a shell reports a process the signal killed (both once ended with 130).
        for case, signal_number, expected in (("interrupt_output_sigterm_ends_with_143", signal.SIGTERM, 143),
                                              ("interrupt_output_sighup_ends_with_129", signal.SIGHUP, 129)):
            status, stderr, problem = interrupt_while_working(
                runner, folder, DIALOG + ["--find", "[name]", "--replace", "X", "--block-size", "128", "big.txt",
                                          "out.txt"],
                lambda: size_of_temporary(folder), signal_number)
            found = [problem] if problem else []
            if status != expected:
                found.append(f"exit status {status}, expected {expected}")
            # OUTPUT is written beside its name and only an orderly end moves it there.
            if os.path.exists(out):
                found.append("out.txt was made by an interrupted run")
            found += [f"left behind: {name}" for name in os.listdir(folder) if name != "big.txt"]
            problems[case] = found
    return problems


def check_closed_pipe(runner):
    """Standard output whose reader has gone: the run stops quietly with 141, in both layouts."""
    found = {}
    with tempfile.TemporaryDirectory(prefix="tarnwick-cli-pipe-") as folder:
        with open(os.path.join(folder, "in.txt"), "wb") as f:
            f.write(b"a\n" * 100000)
        for name, layout in (("closed_pipe_keep", []), ("closed_pipe_dialog", DIALOG)):
            reading, writing = os.pipe()
            os.close(reading)
            try:
                result = runner.run(layout + ["--find", "a", "--replace", "b", "in.txt", "-"], folder, stdout=writing)
            finally:
                os.close(writing)
            problems = []
            if result.returncode != 141:
                problems.append(f"exit status {result.returncode}, expected 141")
            if result.stderr:
                problems.append(f"stderr {result.stderr!r}, expected none")
            found[name] = problems
        with open("/dev/full", "wb") as full:
            result = runner.run(["--find", "a", "--replace", "b", "in.txt", "-"], folder, stdout=full)
        stderr = result.stderr.decode("latin-1")
        found["standard_output_full_device"] = [] if result.returncode == 1 and \
            stderr == "tarnwick-cli: Bad file (standard output: No space left on device)\n" \
            else [f"exit status {result.returncode}, stderr {stderr!r}"]
    return found


def check_untouched_stretches(runner):
    """Long stretches without a match go from file to file inside the system where the file
    system shares blocks (elsewhere they are written): every way the output can be a file or not
    (named, redirected, appended, a pipe, in place, another file system) gives sed's bytes, and so
    does standard input opened part-way through a file."""
    found = {}
    sed = shutil.which("sed")
    if sed is None:
        return {"untouched_stretches": ["sed is missing"]}
    with tempfile.TemporaryDirectory(prefix="tarnwick-cli-copy-") as folder:
        words = b"".join(b"line %d of words without the name\n" % n for n in range(60000))
        text = b"Tarnwick-42 first\n" + words[:700000] + b"a Tarnwick-42 here\n" + words[700000:] + b"Tarnwick-7"
        path = os.path.join(folder, "in.txt")
        with open(path, "wb") as f:
            f.write(text)

        def sed_of(data, script="s/Tarnwick-42/X/"):
            return subprocess.run([sed, "-E", script], input=data, stdout=subprocess.PIPE, check=True).stdout

        def compare(name, result, actual, expected):
            problems = [] if result.returncode == 0 and not result.stderr else [
                f"exit {result.returncode} {result.stderr!r}"]
            if actual != expected:
                problems.append(f"{len(actual)} bytes unlike sed's {len(expected)}")
            found[name] = problems

        def read(name):
            with open(os.path.join(folder, name), "rb") as f:
                return f.read()

        find = ["Tarnwick-42", "X"]
        result = runner.run(find + ["in.txt", "out.txt"], folder)
        compare("stretches_named_output", result, read("out.txt"), sed_of(text))
        # A replacement of the same length keeps the output in step with INPUT, as sharing needs.
        result = runner.run(["Tarnwick-42", "Tarnwick-43", "in.txt", "out.txt"], folder)
        compare("stretches_in_step", result, read("out.txt"), sed_of(text, "s/Tarnwick-42/Tarnwick-43/"))
        result = runner.run(["-E", r"Tarnwick-\d+", "X", "in.txt", "out.txt"], folder)
        compare("stretches_expression", result, read("out.txt"), sed_of(text, "s/Tarnwick-[0-9]+/X/"))
        for name, mode in (("stretches_redirected", "wb"), ("stretches_appended", "ab")):
            with open(os.path.join(folder, "std.txt"), "wb") as f:
                f.write(b"before\n")
            with open(os.path.join(folder, "std.txt"), mode) as f:
                result = runner.run(find + ["in.txt"], folder, stdout=f)
            compare(name, result, read("std.txt"), (b"before\n" if mode == "ab" else b"") + sed_of(text))
        result = runner.run(find + ["in.txt"], folder)
        compare("stretches_to_a_pipe", result, result.stdout, sed_of(text))
        with open(path, "rb") as part:
            part.seek(123457)
            result = subprocess.run(runner.command + find + ["-", "out.txt"], cwd=folder, stdin=part,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT)
        compare("stretches_from_input_part_way", result, read("out.txt"), sed_of(text[123457:]))
        shutil.copy(path, os.path.join(folder, "edit.txt"))
        result = runner.run(find + ["-i", "edit.txt"], folder)
        compare("stretches_in_place", result, read("edit.txt"), sed_of(text))
        if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK):
            with tempfile.TemporaryDirectory(prefix="tarnwick-cli-copy-", dir="/dev/shm") as other:
                shutil.copy(path, os.path.join(other, "in.txt"))
                result = runner.run(find + [os.path.join(other, "in.txt"), "out.txt"], folder)
                compare("stretches_across_file_systems", result, read("out.txt"), sed_of(text))
    return found


def check_closed_pipe_every_mode(runner):
    """A reader gone before the first write: every mode that writes standard output ends with 141
    and no word (under Wine the write once failed as "Invalid argument", status 1)."""
    find_a = ["--find", "a", "--replace", "b"]
    modes = {
        "closed_pipe_run": find_a + ["in.txt"],
        "closed_pipe_diff": find_a + ["-r", "--diff"],
        "closed_pipe_list": find_a + ["-r", "--list"],
        "closed_pipe_help": ["--help"],
    }
    found = {}
    with tempfile.TemporaryDirectory(prefix="tarnwick-cli-pipes-") as folder:
        scratch = os.path.join(folder, "tmp")
        os.mkdir(scratch)
        tree = os.path.join(folder, "tree")
        os.mkdir(tree)
        for index in range(50):
            with open(os.path.join(tree, f"f{index}.txt"), "wb") as f:
                f.write(b"a\n" * 2000)
        with open(os.path.join(tree, "in.txt"), "wb") as f:
            f.write(b"a\n" * 100000)
        for name, args in modes.items():
            reading, writing = os.pipe()
            os.close(reading)
            try:
                result = runner.run(args, tree, stdout=writing, env=dict(os.environ, TMPDIR=scratch))
            finally:
                os.close(writing)
            # Killed by SIGPIPE, as the shell sees it, is 141 too.
            problems = [] if result.returncode in (141, -signal.SIGPIPE) else [
                f"exit status {result.returncode}, expected 141"]
            stderr = result.stderr.replace(b"\r\n", b"\n")
            if stderr:
                problems.append(f"stderr {stderr!r}, expected none")
            found[name] = problems
    return found


def check_help_to_full_device(runner):
    """--help and --version on a full device: the failure is said, not a silent 0."""
    found = {}
    with tempfile.TemporaryDirectory(prefix="tarnwick-cli-full-") as folder, open("/dev/full", "wb") as full:
        for option in ("--help", "--version"):
            result = runner.run([option], folder, stdout=full)
            problems = []
            if result.returncode != 1:
                problems.append(f"exit status {result.returncode}, expected 1")
            if "No space left on device" not in result.stderr.decode(errors="replace"):
                problems.append(f"stderr {result.stderr!r}, expected the system's words")
            found[f"{option[2:]}_to_full_device"] = problems
        # A reader gone while SIGPIPE is ignored (as Python leaves it for its children here): quiet, 141.
        reading, writing = os.pipe()
        os.close(reading)
        try:
            result = runner.run(["--help"], folder, stdout=writing, restore_signals=False)
        finally:
            os.close(writing)
        found["help_to_closed_pipe"] = [] if (result.returncode, result.stderr) == (141, b"") else [
            f"exit status {result.returncode}, stderr {result.stderr!r}, expected 141 and nothing"]
    return found


def check_stream_output_follows_input(runner):
    """A line from a stream goes out while the writer is still there (it once waited for the end),
    with a plain text and through the matcher."""
    found = {}
    for name, edit in (("stream_output_follows_input", ["--find", "ab"]),
                       ("stream_output_follows_input_regex", ["-E", "--find", "a."])):
        problems = []
        with tempfile.TemporaryDirectory(prefix="tarnwick-cli-follow-") as folder:
            process = runner.start(edit + ["--replace", "X"], folder, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            process.stdin.write(b"ab\n")
            process.stdin.flush()
            ready, _, _ = select.select([process.stdout], [], [], 30)
            first = os.read(process.stdout.fileno(), 100) if ready else b""
            process.stdin.close()
            process.wait(timeout=TIMEOUT)
            rest, errors = process.stdout.read(), process.stderr.read()
            if first != b"X\n":
                problems.append(f"before the end of the input: {first!r}, expected b'X\\n'")
            if process.returncode != 0 or rest or errors:
                problems.append(f"exit status {process.returncode}, then {rest!r}, stderr {errors!r}")
        found[name] = problems
    return found


def check_write_failure_in_place(runner):
    """Writing the temporary file fails half-way (the size limit of the process): FILE stays."""
    import resource

    def limit_file_size():
        resource.setrlimit(resource.RLIMIT_FSIZE, (65536, 65536))

    with tempfile.TemporaryDirectory(prefix="tarnwick-cli-full-") as folder:
        original = b"a line to be rewritten\r\n" * 20000
        with open(os.path.join(folder, "f.txt"), "wb") as f:
            f.write(original)
        result = runner.run(DIALOG + ["--find", "a", "--replace", "b", "--in-place=.bak", "f.txt"], folder,
                            preexec_fn=limit_file_size)
        stderr = result.stderr.decode("latin-1")
        found = []
        if result.returncode != 1:
            found.append(f"exit status {result.returncode}, expected 1")
        if not (stderr.startswith("tarnwick-cli: Bad file (FILE 'f.txt', new text in '.tarnwick-f.txt-") and
                stderr.endswith("File too large); 'f.txt' is unchanged\n")):
            found.append(f"stderr {stderr!r}")
        with open(os.path.join(folder, "f.txt"), "rb") as f:
            if f.read() != original:
                found.append("f.txt changed")
        if os.listdir(folder) != ["f.txt"]:
            found.append(f"files {sorted(os.listdir(folder))}")
        return {"write_failure_in_place": found}


def check_unwritable_folder(runner):
    """A folder where the temporary file cannot be made: FILE stays as it was.

    Root may write anywhere, so as root the program runs as the unprivileged user "nobody".
    """
    with tempfile.TemporaryDirectory(prefix="tarnwick-cli-locked-") as folder:
        os.chmod(folder, 0o755)
        locked = os.path.join(folder, "locked")
        os.mkdir(locked)
        target = os.path.join(locked, "f.txt")
        with open(target, "wb") as f:
            f.write(b"a\n")
        os.chmod(target, 0o666)
        os.chmod(locked, 0o555)
        command = runner.command
        if os.geteuid() == 0:
            # The build folder may be closed to other users; a copy of the program is not.
            program = os.path.join(folder, os.path.basename(command[-1]))
            shutil.copy(command[-1], program)
            command = command[:-1] + [program]
            setpriv = shutil.which("setpriv")
            if not setpriv:
                return {"unwritable_folder": ["setpriv is needed to run as an unprivileged user"]}
            command = [setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"] + command
        result = subprocess.run(command + ["--find", "a", "--replace", "b", "--in-place=.bak", "locked/f.txt"],
                                cwd=folder, stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)
        stderr = result.stderr.decode("latin-1")
        found = []
        if result.returncode != 1:
            found.append(f"exit status {result.returncode}, expected 1")
        if not stderr.startswith("tarnwick-cli: Bad file (FILE 'locked/f.txt', new text in 'locked/.tarnwick-f.txt-") or \
                "Permission denied" not in stderr:
            found.append(f"stderr {stderr!r}")
        with open(target, "rb") as f:
            if f.read() != b"a\n":
                found.append("f.txt changed")
        if sorted(os.listdir(locked)) != ["f.txt"]:
            found.append(f"files {sorted(os.listdir(locked))}")
        os.chmod(locked, 0o755)
        return {"unwritable_folder": found}


def read_terminal(master):
    seen = b""
    while True:
        ready, _, _ = select.select([master], [], [], TIMEOUT)
        if not ready:
            break
        try:
            data = os.read(master, 4096)
        except OSError:
            break
        if not data:
            break
        seen += data
    return seen


def stop_when(process, ready):
    """Freezes the process once ready() holds; False when it ended first."""
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline and process.poll() is None and not ready():
        time.sleep(0.002)
    if process.poll() is not None:
        return False
    process.send_signal(signal.SIGSTOP)
    return True


def check_killed_in_place(runner):
    """SIGKILL in the middle of a large in-place edit: FILE stays whole, the temporary file stays
    behind, and the next run on FILE removes it and says so."""
    with tempfile.TemporaryDirectory(prefix="tarnwick-cli-killed-") as folder:
        path = big_input(folder)
        before = digest(path)
        args = ["--begin", "[", "--end", "]", "--replace", "X", "--block-size", "128", "--in-place", "big.txt"]
        process = runner.start(args, folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        found = []
        if not stop_when(process, lambda: size_of_temporary(folder) >= 65536):
            return {"killed_in_place": ["ended before it was killed"]}
        process.kill()
        process.wait()
        left = leftovers(folder)
        if digest(path) != before:
            found.append("big.txt changed")
        if len(left) != 1 or not os.path.basename(left[0]).startswith(f".tarnwick-big.txt-{process.pid}"):
            found.append(f"leftovers {left}")
        with open(path, "wb") as f:
            f.write(b"a [b] c\n")
        result = runner.run(args, folder)
        stderr = result.stderr.decode("latin-1")
        name = os.path.basename(left[0]) if left else "?"
        if stderr != f"tarnwick-cli: removed '{name}', left by an earlier run that did not end\n":
            found.append(f"stderr {stderr!r}")
        if result.returncode != 0 or open(path, "rb").read() != b"a X c\n":
            found.append(f"exit status {result.returncode}, big.txt {open(path, 'rb').read()!r}")
        if leftovers(folder):
            found.append(f"left behind: {leftovers(folder)}")
        return {"killed_in_place": found}


def check_second_signal(runner):
    """A second signal while the first is still being answered ends the program at once, by that
    signal, and the temporary file goes with it."""
    found = {}
    with tempfile.TemporaryDirectory(prefix="tarnwick-cli-second-") as folder:
        path = big_input(folder)
        before = digest(path)
        process = runner.start(["--begin", "[", "--end", "]", "--replace", "X", "--block-size", "128",
                                "--in-place", "big.txt"], folder, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if not stop_when(process, lambda: size_of_temporary(folder) >= 65536):
            return {"second_signal": ["ended before the signals"]}
        process.send_signal(signal.SIGTERM)
        process.send_signal(signal.SIGHUP)
        process.send_signal(signal.SIGCONT)
        process.communicate(timeout=TIMEOUT)
        problems = []
        if process.returncode not in (-signal.SIGTERM, -signal.SIGHUP):
            problems.append(f"exit status {process.returncode}, expected death by SIGTERM or SIGHUP")
        if digest(path) != before:
            problems.append("big.txt changed")
        problems += [f"left behind: {n}" for n in os.listdir(folder) if n != "big.txt"]
        found["second_signal"] = problems
    return found


def check_changed_while_read(runner):
    """Lines appended to FILE, INPUT cut short, while the run reads them: nothing replaces
    anything, and the run fails instead of passing for complete."""
    found = {}
    for name, in_place, change in (("appended_in_place", True, "append"), ("truncated_in_place", True, "truncate"),
                                   ("appended_input", False, "append"), ("truncated_input", False, "truncate")):
        with tempfile.TemporaryDirectory(prefix="tarnwick-cli-changed-") as folder:
            path = big_input(folder)
            target = ["--in-place", "big.txt"] if in_place else ["big.txt", "out.txt"]
            process = runner.start(["--find", "[name]", "--replace", "X", "--block-size", "128"] + target, folder,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            problems = []
            if not stop_when(process, lambda: size_of_temporary(folder) >= 65536):
                found[name] = ["ended before the change"]
                continue
            if change == "append":
                with open(path, "ab") as f:
                    f.write(b"a late line\r\n" * 6)
            else:
                os.truncate(path, os.path.getsize(path) // 2)
            changed = digest(path)
            process.send_signal(signal.SIGCONT)
            stderr = process.communicate(timeout=TIMEOUT)[1].decode("latin-1")
            expected = ("tarnwick-cli: 'big.txt' changed while it was read; left as it is\n" if in_place else
                        "tarnwick-cli: 'big.txt' changed while it was read; no 'out.txt' was made\n")
            if process.returncode != 1:
                problems.append(f"exit status {process.returncode}, expected 1")
            if stderr != expected:
                problems.append(f"stderr {stderr!r}")
            if digest(path) != changed:
                problems.append("big.txt is not as the other program left it")
            problems += [f"left behind: {n}" for n in os.listdir(folder) if n != "big.txt"]
            found[name] = problems
    return found


def check_out_of_memory(runner):
    """A 150 MB line without a line end under a 200 MB address-space limit: in the dialog layout,
    which collects whole lines, memory runs out, the message says so and how long the line had
    grown, and FILE is unchanged; the keep layout, in flat memory, just does the job."""
    import resource

    def limit_memory():
        resource.setrlimit(resource.RLIMIT_AS, (200 << 20, 200 << 20))

    with tempfile.TemporaryDirectory(prefix="tarnwick-cli-memory-") as folder:
        path = os.path.join(folder, "long.txt")
        with open(path, "wb") as f:
            for _ in range(150):
                f.write(b"x" * (1 << 20))
        before = digest(path)
        result = runner.run(DIALOG + ["--find", "x", "--replace", "y", "--in-place", "long.txt"], folder,
                            preexec_fn=limit_memory)
        stderr = result.stderr.decode("latin-1")
        if "Sanitizer" in stderr:
            print("skipped out_of_memory: a sanitizer's runtime needs more address space")
            return {}
        found = []
        kept = runner.run(["--find", "xx", "--replace", "y", "long.txt", "out.txt"], folder, preexec_fn=limit_memory)
        if kept.returncode != 0 or os.path.getsize(os.path.join(folder, "out.txt")) != (150 << 20) - 1:
            found.append(f"keep layout: exit status {kept.returncode}, stderr {kept.stderr!r}")
        os.remove(os.path.join(folder, "out.txt"))
        if result.returncode != 1:
            found.append(f"exit status {result.returncode}, expected 1")
        if not (stderr.startswith("tarnwick-cli: out of memory reading a line of ") and
                stderr.endswith(" bytes (FILE 'long.txt'); 'long.txt' is unchanged\n")):
            found.append(f"stderr {stderr!r}")
        if digest(path) != before:
            found.append("long.txt changed")
        found += [f"left behind: {n}" for n in os.listdir(folder) if n != "long.txt"]
        return {"out_of_memory": found}


def check_small_tmpfs(runner):
    """A disk that fills up under the temporary file: a clear error naming FILE, FILE unchanged.
    Needs a tmpfs the test may mount (root); elsewhere the check is skipped."""
    if os.geteuid() != 0 or not shutil.which("mount"):
        print("skipped small_tmpfs: mounting needs root")
        return {}
    with tempfile.TemporaryDirectory(prefix="tarnwick-cli-tmpfs-") as folder:
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tarnwick-test", folder],
                          capture_output=True).returncode != 0:
            print("skipped small_tmpfs: no tmpfs could be mounted")
            return {}
        try:
            path = os.path.join(folder, "f.txt")
            original = b"a line to be rewritten\r\n" * 6000
            with open(path, "wb") as f:
                f.write(original)
            result = runner.run(["--find", "a", "--replace", "bbbb", "--in-place=.bak", "f.txt"], folder)
            stderr = result.stderr.decode("latin-1")
            found = []
            if result.returncode != 1:
                found.append(f"exit status {result.returncode}, expected 1")
            if not (stderr.startswith("tarnwick-cli: Bad file (FILE 'f.txt', new text in '.tarnwick-f.txt-") and
                    stderr.endswith(": No space left on device); 'f.txt' is unchanged\n")):
                found.append(f"stderr {stderr!r}")
            if open(path, "rb").read() != original:
                found.append("f.txt changed")
            if os.listdir(folder) != ["f.txt"]:
                found.append(f"files {sorted(os.listdir(folder))}")
            return {"small_tmpfs": found}
        finally:
            subprocess.run(["umount", folder], capture_output=True)


def check_progress_bar(runner):
    """The bar is drawn on a terminal and wiped at the end; --no-progress or a file draws none. A
    stream shows bytes, never a percentage (it once began with a 0% bar); input typed on the
    terminal gets no bar drawn through it."""
    found = {}
    with tempfile.TemporaryDirectory(prefix="tarnwick-cli-progress-") as folder:
        with open(os.path.join(folder, "in.txt"), "wb") as f:
            f.write(b"a line\n" * 2000)
        rows = (("progress_on_terminal", [], "file", b"] 100%", None),
                ("no_progress_on_terminal", ["--no-progress"], "file", None, b"tarnwick-cli"),
                ("stream_shows_bytes_not_a_percentage", [], "pipe", b"MB read", b"%"),
                ("no_progress_while_typing_on_the_terminal", [], "terminal", None, b"tarnwick-cli"))
        for name, extra, source, wanted, unwanted in rows:
            master, slave = pty.openpty()
            names = ["in.txt", "out.txt"] if source == "file" else ["-", "out.txt"]
            stdin = {"file": subprocess.DEVNULL, "pipe": subprocess.PIPE, "terminal": slave}[source]
            process = runner.start(["--find", "a", "--replace", "b"] + extra + names, folder,
                                   stdin=stdin, stdout=subprocess.DEVNULL, stderr=slave)
            os.close(slave)
            if source == "pipe":
                process.stdin.write(b"a line\n" * 2000)
                process.stdin.close()
            elif source == "terminal":
                os.write(master, b"a line\n\x04")
            seen = read_terminal(master)
            os.close(master)
            process.wait(timeout=TIMEOUT)
            problems = []
            if process.returncode != 0:
                problems.append(f"exit status {process.returncode}")
            if (wanted and wanted not in seen) or (unwanted and unwanted in seen):
                problems.append(f"terminal received {seen!r}")
            if wanted and not seen.endswith(b"\r"):
                problems.append("the bar is not wiped at the end")
            found[name] = problems
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--runner", help="runs the program, e.g. tools/wine-run.sh")
    parser.add_argument("--windows", action="store_true", help="the Windows program: its subset of the rows")
    parser.add_argument("--only", help="run only the rows (or checks) whose name contains this")
    options = parser.parse_args()
    runner = Runner(os.path.abspath(options.program), options.runner and os.path.abspath(options.runner))

    # Every row has its own folder, so rows run side by side; Wine starts slowly.
    rows = [case for case in cases(options.windows) if not options.only or options.only in case.name]
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        found = pool.map(lambda case: run_case(runner, case, options.windows), rows)
        results = {case.name: problems for case, problems in zip(rows, found)}
    checks = [check_interrupts, check_closed_pipe_every_mode] if options.windows else [
                                                         check_closed_pipe, check_closed_pipe_every_mode,
                                                         check_untouched_stretches,
                                                         check_help_to_full_device,
                                                         check_stream_output_follows_input, check_write_failure_in_place,
                                                         check_unwritable_folder, check_progress_bar,
                                                         check_interrupts, check_killed_in_place, check_second_signal,
                                                         check_changed_while_read, check_small_tmpfs,
                                                         check_out_of_memory]
    for check in checks:
        if options.only and options.only not in check.__name__:
            continue
        found = check(runner, options.windows) if check is check_interrupts else check(runner)
        results.update(found)
    return report(results)


def report(results):
    """Prints the failed cases with their problems and a count; gives the exit status."""
    failed = {name: problems for name, problems in results.items() if problems}
    for name, problems in failed.items():
        print(f"FAIL {name}")
        for problem in problems:
            print(f"    {problem}")
    print(f"{len(results) - len(failed)} of {len(results)} cases passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Many files and trees: tarnwick-cli on a small tree made here, checked from outside.

The tree holds hidden files and folders, a git work tree with .gitignore files, a binary file, a
symbolic link loop and a link to a file, names with a space and with non-UTF-8 bytes, and a file
with no match. Checked: which files -r takes under each option, against `git ls-files`; that a
--diff applied by `git apply` and by `patch -p1` gives exactly the -i result, and that this equals
the same edit done file by file; --output-dir; unchanged files keep their time stamps; the fixed
order of the output whatever --jobs; a file that cannot be read (as an unprivileged user) is
reported and the others are edited; Ctrl+C leaves every file whole and no temporary file; each
new file is synced before its rename and each folder once after its renames (seen by strace).

    tree_cases.py --program build/native/cli/tarnwick-cli
"""

import argparse
import base64
import fcntl
import fnmatch
import hashlib
import json
import os
import platform
import pty
import random
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time

from cli_cases import report

TIMEOUT = 120
EDIT = ["--find", "a", "--replace", "A"]

# name -> bytes; every file holds an "a" so that --list names every file a run takes.
TREE = {
    "a.txt": b"alpha\nbeta\n",
    "sub/b.txt": b"a b a\r\nno match here\r\n",
    "sub/deep/c.md": b"x\n\nlast line a",
    "sub/deep/d.c": b"int a;\n",
    "with space.txt": b"a space\n",
    b"odd\xff.txt": b"latin a\n",
    "caf\u00e9.txt": b"caf\xc3\xa9 a\n",
    "cr only.txt": b"a\rb\ra\n",
    ".hidden.txt": b"hidden a\n",
    ".hdir/h.txt": b"in hidden folder a\n",
    "ignored.log": b"log a\n",
    "build/out.txt": b"built a\n",
    "sub/local.tmp": b"local a\n",
    "bin.dat": b"binary a\0here\n",
    "same.txt": b"nothing to see\n",
    "empty.txt": b"",
}
IGNORES = {".gitignore": b"# a comment\n*.log\nbuild/\n", "sub/.gitignore": b"# a comment\n*.tmp\n"}
NO_MATCH = {b"same.txt", b"empty.txt"}


def fs(name):
    return name if isinstance(name, bytes) else name.encode()


def make_tree(folder):
    subprocess.run(["git", "init", "-q", folder], check=True)
    for name, data in list(TREE.items()) + list(IGNORES.items()):
        path = os.path.join(fs(folder), fs(name))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    subprocess.run(["git", "-C", folder, "add", "a.txt", "sub/b.txt"], check=True)
    os.symlink(".", os.path.join(folder, "sub", "loop"))
    os.symlink("a.txt", os.path.join(folder, "link.txt"))


class Runner:
    def __init__(self, program):
        self.program = program

    def run(self, args, folder, env=None, command=None):
        return subprocess.run((command or [self.program]) + args, cwd=folder, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=TIMEOUT, env=env)


def git_listing(folder, ignore):
    args = ["git", "-C", folder, "ls-files", "-co", "-z"] + (["--exclude-standard"] if ignore else [])
    out = subprocess.run(args, check=True, capture_output=True).stdout
    return sorted(name for name in out.split(b"\0") if name)


def hidden(name):
    return any(part.startswith(b".") for part in name.split(b"/"))


def expected_selection(folder, ignore=True, show_hidden=False, binary=False, follow=False, keep=lambda n: True):
    names = []
    for name in git_listing(folder, ignore):
        path = os.path.join(fs(folder), name)
        if hidden(name) and not show_hidden:
            continue
        if os.path.islink(path) and not follow:
            continue
        if not os.path.isfile(path):
            continue
        with open(path, "rb") as f:
            data = f.read()
        if b"\0" in data[:8192] and not binary:
            continue
        if name.rsplit(b"/", 1)[-1] in NO_MATCH or not keep(name):
            continue
        names.append(name)
    return names


def check_selection(runner):
    """-r -l0 names the files a run takes; git ls-files says which git does not ignore."""
    found = {}
    with tempfile.TemporaryDirectory(prefix="tarnwick-tree-") as folder:
        make_tree(folder)
        base = lambda name: name.rsplit(b"/", 1)[-1]
        rows = [
            ("select_default", [], {}),
            ("select_hidden", ["--hidden"], {"show_hidden": True}),
            ("select_no_ignore", ["--no-ignore"], {"ignore": False}),
            ("select_binary", ["--binary"], {"binary": True}),
            ("select_all_of_them", ["--hidden", "--no-ignore", "--binary"],
             {"show_hidden": True, "ignore": False, "binary": True}),
            ("select_glob_name", ["--glob", "*.txt"], {"keep": lambda n: fnmatch.fnmatchcase(base(n), b"*.txt")}),
            ("select_glob_path", ["--glob", "sub/**"], {"keep": lambda n: n.startswith(b"sub/")}),
            ("select_two_globs", ["--glob", "*.c", "--glob", "*.md"],
             {"keep": lambda n: n.endswith(b".c") or n.endswith(b".md")}),
            ("select_exclude_folder", ["--exclude", "deep"], {"keep": lambda n: b"/deep/" not in n}),
            ("select_exclude_beats_glob", ["--glob", "*.txt", "--exclude", "sub/**"],
             {"keep": lambda n: n.endswith(b".txt") and not n.startswith(b"sub/")}),
        ]
        for name, options, expect in rows:
            result = runner.run(EDIT + ["-r", "-l0"] + options, folder)
            listed = [n for n in result.stdout.split(b"\0") if n]
            wanted = expected_selection(folder, **expect)
            problems = []
            if result.returncode != 0 or result.stderr:
                problems.append(f"exit {result.returncode}, stderr {result.stderr!r}")
            if listed != wanted:
                problems.append(f"listed {listed}\n      expected {wanted}")
            found[name] = problems

        # --follow: the link to a file is taken once (its target already is), the loop is noted.
        result = runner.run(EDIT + ["-r", "-l", "--follow"], folder)
        problems = []
        if result.returncode != 0:
            problems.append(f"exit {result.returncode}")
        if b"'sub/loop/loop': symbolic link loop not followed" not in result.stderr and \
                b"'sub/loop': symbolic link loop not followed" not in result.stderr:
            problems.append(f"stderr {result.stderr!r}")
        names = result.stdout.splitlines()
        if len(names) != len(set(os.path.realpath(os.path.join(fs(folder), n)) for n in names)):
            problems.append(f"a file taken twice: {names}")
        found["select_follow_never_loops"] = problems

        # Names given are taken whatever the rules say; a folder among them is walked.
        result = runner.run(EDIT + ["-r", "-l", ".hidden.txt", "bin.dat", "ignored.log", "sub/deep"], folder)
        expected = b".hidden.txt\nbin.dat\nignored.log\nsub/deep/c.md\nsub/deep/d.c\n"
        found["select_names_given_always_taken"] = [] if result.stdout == expected else [f"{result.stdout!r}"]

        # Without -r a folder named is no file to edit.
        result = runner.run(EDIT + ["-l", "a.txt", "sub"], folder)
        found["select_folder_without_recursive"] = [] if result.returncode == 1 and result.stdout == b"a.txt\n" \
            and b"'sub'" in result.stderr else [f"exit {result.returncode} {result.stdout!r} {result.stderr!r}"]
    return found


def snapshot(folder):
    """Every file below the folder but git's own store: relative name -> bytes."""
    files = {}
    for root, dirs, names in os.walk(fs(folder)):
        dirs[:] = [d for d in dirs if d != b".git" and not os.path.islink(os.path.join(root, d))]
        for name in names:
            path = os.path.join(root, name)
            if os.path.islink(path):
                continue
            with open(path, "rb") as f:
                files[os.path.relpath(path, fs(folder))] = f.read()
    return files


def compare(expected, actual, what):
    problems = []
    for name in sorted(set(expected) | set(actual)):
        if expected.get(name) != actual.get(name):
            problems.append(f"{what}: {name!r} holds {actual.get(name)!r}, expected {expected.get(name)!r}")
    return problems


def file_by_file(runner, folder, names, extra):
    """The same edit, one INPUT OUTPUT run per file."""
    for name in names:
        path = os.path.join(fs(folder), name)
        result = runner.run(EDIT + extra + [path, path + b".new"], folder)
        if result.returncode != 0:
            raise RuntimeError(f"file by file: {name!r}: {result.stderr!r}")
        if not os.path.exists(path + b".new"):  # an empty INPUT makes no OUTPUT
            open(path + b".new", "wb").close()
        os.replace(path + b".new", path)


def reference_edit(data):
    """sed 's/a/A/' with LC_ALL=C: the first "a" of every LF-ended line, every other byte kept."""
    lines = [line + b"\n" for line in data.split(b"\n")]
    lines[-1] = lines[-1][:-1]  # what follows the last LF has none
    return b"".join(line.replace(b"a", b"A", 1) for line in lines)


def check_diff_applies(runner):
    """--diff applied by git apply and by patch -p1 gives the -i result, which equals file by file."""
    found = {}
    for name, extra, diff_extra in (("diff_default", [], []), ("diff_context_1", [], ["-U", "1"]),
                                    ("diff_hidden_binary", ["--hidden", "--binary"], ["-U", "5"])):
        problems = []
        with tempfile.TemporaryDirectory(prefix="tarnwick-tree-") as top:
            original = os.path.join(top, "original")
            make_tree(original)
            before = snapshot(original)
            copies = {}
            for copy in ("git", "patch", "in_place", "by_file"):
                copies[copy] = os.path.join(top, copy)
                shutil.copytree(original, copies[copy], symlinks=True)

            result = runner.run(EDIT + ["-r", "--diff"] + extra + diff_extra, original)
            if result.returncode != 0 or result.stderr:
                problems.append(f"--diff exit {result.returncode} {result.stderr!r}")
            if snapshot(original) != before:
                problems.append("--diff wrote to the tree")
            patch_file = os.path.join(top, "changes.diff")
            with open(patch_file, "wb") as f:
                f.write(result.stdout)
            applied = subprocess.run(["git", "apply", "--whitespace=nowarn", patch_file], cwd=copies["git"],
                                     capture_output=True)
            if applied.returncode != 0:
                problems.append(f"git apply: {applied.stderr!r}")
            patched = subprocess.run(["patch", "-p1", "-s", "-i", patch_file], cwd=copies["patch"],
                                     capture_output=True)
            if patched.returncode != 0:
                problems.append(f"patch: {patched.stdout!r} {patched.stderr!r}")
            result = runner.run(EDIT + ["-r", "-i"] + extra, copies["in_place"])
            if result.returncode != 0:
                problems.append(f"-i exit {result.returncode} {result.stderr!r}")
            listed = runner.run(EDIT + ["-r", "-l0"] + extra, original).stdout
            file_by_file(runner, copies["by_file"], [n for n in listed.split(b"\0") if n], [])

            in_place = snapshot(copies["in_place"])
            chosen = {n for n in listed.split(b"\0") if n}
            expected = {name: reference_edit(data) if name in chosen else data for name, data in before.items()}
            problems += compare(expected, in_place, "-r -i against the reference")
            problems += compare(in_place, snapshot(copies["git"]), "git apply")
            problems += compare(in_place, snapshot(copies["patch"]), "patch -p1")
            problems += compare(snapshot(copies["by_file"]), in_place, "-r -i")
            if in_place == before:
                problems.append("-i changed nothing")
        found[name] = problems
    return found


def headers(diff):
    return [line[6:] for line in diff.decode("latin-1").splitlines() if line.startswith("--- a/")]


def check_diff_names(runner):
    """Names below the work tree's top whatever names were given, so git apply and patch -p1 at
    the top give the -i result; outside a work tree below the current folder, or the walked one."""
    found = {}
    with tempfile.TemporaryDirectory(prefix="tarnwick-tree-") as top:
        env = dict(os.environ, HOME=top, TMPDIR=top, GIT_CONFIG_NOSYSTEM="1")
        env.pop("XDG_CONFIG_HOME", None)
        repo = os.path.join(top, "repo")
        plain = os.path.join(top, "plain")
        for name in ("repo/sub/a.txt", "repo/b.txt", "repo/c.txt", "repo/d.txt", "repo/sub/deep/e.txt",
                     "plain/x/y.txt", "plain/z.txt"):
            os.makedirs(os.path.dirname(os.path.join(top, name)), exist_ok=True)
            with open(os.path.join(top, name), "wb") as f:
                f.write(b"a line\n")
        subprocess.run(["git", "init", "-q", repo], check=True, env=env)
        rows = [
            ("diff_names_from_a_subfolder", os.path.join(repo, "sub"),
             ["a.txt", "../b.txt", os.path.join(repo, "c.txt"), "../sub/../d.txt", "./deep/e.txt"], repo,
             ["sub/a.txt", "b.txt", "c.txt", "d.txt", "sub/deep/e.txt"]),
            ("diff_names_walked_from_a_subfolder", os.path.join(repo, "sub"), ["-r", ".."], repo,
             ["b.txt", "c.txt", "d.txt", "sub/a.txt", "sub/deep/e.txt"]),
            ("diff_names_walked_absolute", top, ["-r", os.path.join(repo, "sub")], repo,
             ["sub/a.txt", "sub/deep/e.txt"]),
            ("diff_names_outside_a_work_tree", os.path.join(plain, "x"), ["y.txt", "../z.txt"], None,
             ["y.txt", "z.txt"]),
            ("diff_names_walked_outside_the_current_folder", os.path.join(plain, "x"), ["-r", ".."], plain,
             ["x/y.txt", "z.txt"]),
        ]
        for name, cwd, args, apply_at, expected in rows:
            result = runner.run(EDIT + ["--diff"] + args, cwd, env=env)
            problems = [] if result.returncode == 0 else [f"exit {result.returncode} {result.stderr!r}"]
            if headers(result.stdout) != expected:
                problems.append(f"names {headers(result.stdout)}, expected {expected}")
            for tool in (["git", "apply", "--check", "-"], ["patch", "-p1", "--dry-run", "-s"]) if apply_at else ():
                applied = subprocess.run(tool, cwd=apply_at, input=result.stdout, capture_output=True, env=env)
                if applied.returncode != 0:
                    problems.append(f"{tool[0]}: {applied.stdout!r} {applied.stderr!r}")
            found[name] = problems
    return found


def check_writes(runner):
    """Unchanged files keep their time stamps; --output-dir; the order whatever --jobs; stats."""
    found = {}
    with tempfile.TemporaryDirectory(prefix="tarnwick-tree-") as top:
        folder = os.path.join(top, "tree")
        make_tree(folder)
        old = 946684800  # 2000-01-01, so that any rewrite shows
        for root, _, names in os.walk(folder):
            for name in names:
                os.utime(os.path.join(root, name), (old, old), follow_symlinks=False)
        diffs = {jobs: runner.run(EDIT + ["-r", "--diff", "-j", jobs], folder).stdout for jobs in ("1", "3", "16")}
        found["order_whatever_the_jobs"] = [] if len(set(diffs.values())) == 1 and diffs["1"] else \
            ["the diff differs with the number of jobs"]

        result = runner.run(EDIT + ["-r", "-i", "--stats"], folder)
        problems = [] if result.returncode == 0 else [f"exit {result.returncode} {result.stderr!r}"]
        for name in ("same.txt", "empty.txt", "ignored.log", ".hidden.txt"):
            if os.stat(os.path.join(folder, name)).st_mtime != old:
                problems.append(f"{name} was rewritten")
        if os.stat(os.path.join(folder, "a.txt")).st_mtime == old:
            problems.append("a.txt was not rewritten")
        lines = result.stderr.decode("latin-1").splitlines()
        if not lines or not lines[-1].startswith("tarnwick-cli: total: 10 files, 8 changed, "):
            problems.append(f"stats {lines}")
        if "tarnwick-cli: a.txt: " not in result.stderr.decode("latin-1") or any("same.txt" in l for l in lines):
            problems.append(f"stats per file {lines}")
        found["unchanged_files_keep_their_time_stamps"] = problems

        # Nothing matched anywhere: --must-match gives 3 and writes nothing.
        result = runner.run(["--find", "zzz", "--replace", "y", "--no-unchanged", "--must-match", "-r", "-i"], folder)
        problems = [] if result.returncode == 3 else [f"exit {result.returncode}"]
        if b"no line matched in any file (--must-match)" not in result.stderr:
            problems.append(f"stderr {result.stderr!r}")
        if os.path.getsize(os.path.join(folder, "same.txt")) == 0:
            problems.append("same.txt emptied")
        found["must_match_none_in_any_file"] = problems

        # A refused setting is said once, not once a file.
        result = runner.run(["--find", "", "--replace", "y", "-r", "-i"], folder)
        found["refusal_said_once"] = [] if result.returncode == 1 and result.stderr.count(b"Text is empty") == 1 \
            else [f"exit {result.returncode} {result.stderr!r}"]

    with tempfile.TemporaryDirectory(prefix="tarnwick-tree-") as top:
        folder = os.path.join(top, "tree")
        make_tree(folder)
        before = snapshot(folder)
        edited = set(expected_selection(folder))
        chosen = edited | {b"same.txt", b"empty.txt"}
        by_file = os.path.join(top, "by_file")
        shutil.copytree(folder, by_file, symlinks=True)
        file_by_file(runner, by_file, sorted(chosen), [])
        problems = []
        # Twice: the second walk of the tree must not take the first run's results as inputs.
        for _ in range(2):
            result = runner.run(EDIT + ["-r", "-o", "out"], folder)
            if result.returncode != 0:
                problems.append(f"exit {result.returncode} {result.stderr!r}")
        after = snapshot(folder)
        outputs = {name[4:]: data for name, data in after.items() if name.startswith(b"out/")}
        inputs = {name: data for name, data in after.items() if not name.startswith(b"out/")}
        problems += compare(before, inputs, "input")
        if set(outputs) != chosen:
            problems.append(f"outputs {sorted(outputs)}, expected {sorted(chosen)}")
        expected = snapshot(by_file)
        problems += compare({n: expected[n] for n in chosen}, outputs, "out/")
        again = runner.run(EDIT + ["-o", "out", "../x"], folder)
        if again.returncode != 2 or b"without '..'" not in again.stderr:
            problems.append(f"'..' with --output-dir: exit {again.returncode} {again.stderr!r}")
        found["output_dir"] = problems
    return found


def sync_steps(log, folder):
    """The calls of an strace -f -y log that bear on syncs, each with the step it ended at: every
    write into a temporary file, each sync (of a file, a folder or the file system) and rename."""
    calls, begun = [], {}
    with open(log, encoding="utf-8", errors="replace") as f:
        for step, line in enumerate(f):
            pid, text = line.split(None, 1)  # strace pads the id to five places
            # With -f, one thread's call may be "<unfinished ...>" on its line while another's
            # comes between: a call counts where it ends, its text where it begins.
            if text.startswith("<... "):
                if pid in begun:
                    calls.append((step, begun.pop(pid)))
                continue
            if "<unfinished ...>" in text:
                begun[pid] = text
            else:
                calls.append((step, text))
    found = []
    for step, text in sorted(calls):
        written = re.match(r"(?:write|pwrite64|writev|pwritev2?|copy_file_range)\(.*<([^>]*\.tarnwick-[^>]*)>", text)
        synced = re.match(r"(f(?:data)?sync|syncfs)\(\d+<([^>]*)>", text)
        # Names relative to a held folder come with its descriptor and, with -y, its path.
        moved = re.match(r'rename(?:at2?)?\((?:(?:\w+|\d+<([^>]*)>), )?"([^"]*)", (?:(?:\w+|\d+<([^>]*)>), )?"([^"]*)"',
                         text)
        if written:
            found.append((step, "write", os.path.realpath(written.group(1))))
        elif synced and synced.group(1) == "syncfs":
            found.append((step, "syncfs", None))
        elif synced:
            path = os.path.realpath(synced.group(2))
            found.append((step, "folder sync" if os.path.isdir(path) else "file sync", path))
        elif moved:
            source_at, source, target_at, target = moved.groups()
            found.append((step, "rename", (os.path.realpath(os.path.join(source_at or folder, source)),
                                           os.path.realpath(os.path.join(target_at or folder, target)))))
    return found


def check_sync_order(runner):
    """Synced -r -i, and -r -o DIR with --sync: each new file is on the disk before it takes its
    name (its own sync, or a sync of the file system, after its last write and before its
    rename), in batches where a tree holds more files than one batch; each folder is synced once,
    after the last rename into it; -i --no-sync and -o DIR without --sync sync nothing."""
    if shutil.which("strace") is None:
        return {"sync_order": ["strace is missing (tools/setup.sh installs it)"]}
    found = {}
    with tempfile.TemporaryDirectory(prefix="tarnwick-tree-") as top:
        folder = os.path.join(top, "tree")
        out = os.path.join(top, "out")
        few = ["one/a.txt", "one/b.txt", "two/c.txt", "two/d.txt", "two/e.txt", "top.txt"]
        many = few + [f"{('one', 'two')[i % 2]}/m{i:03}.txt" for i in range(400)]
        for extra, name, synced_run, files in ((["-i"], "sync_order", True, few),
                                               (["-i"], "sync_order_in_batches", True, many),
                                               (["-i", "--no-sync"], "no_sync_syncs_nothing", False, few),
                                               (["-o", out + "1"], "output_dir_syncs_nothing", False, few),
                                               (["-o", out + "2", "--sync"], "output_dir_sync_order", True, few)):
            shutil.rmtree(folder, ignore_errors=True)
            for file in files:
                os.makedirs(os.path.dirname(os.path.join(folder, file)), exist_ok=True)
                with open(os.path.join(folder, file), "wb") as f:
                    f.write(b"a line\n")
            log = os.path.join(top, "trace")
            calls = "write,pwrite64,writev,pwritev,pwritev2,copy_file_range,fsync,fdatasync,syncfs,rename,renameat," \
                    "renameat2"
            trace = ["strace", "-f", "-qq", "-y", "-o", log, "-e", f"trace={calls}", runner.program]
            # LeakSanitizer cannot run under ptrace; the sanitizer build is traced without it.
            env = dict(os.environ, ASAN_OPTIONS=":".join(filter(None, [os.environ.get("ASAN_OPTIONS"),
                                                                        "detect_leaks=0"])))
            result = runner.run(EDIT + ["-r", "-j", "3"] + extra, folder, env=env, command=trace)
            problems = [] if result.returncode == 0 else [f"exit {result.returncode} {result.stderr!r}"]
            last_write, synced_after, folder_syncs, renamed, whole_syncs = {}, set(), [], {}, 0
            for step, kind, what in sync_steps(log, folder):
                if kind == "write":
                    last_write[what] = step
                    synced_after.discard(what)
                elif kind == "file sync" and what in last_write:
                    synced_after.add(what)
                elif kind == "syncfs":
                    # One sync of the file system covers every write that ended before it began.
                    whole_syncs += 1
                    synced_after.update(last_write)
                elif kind == "folder sync":
                    folder_syncs.append((step, what))
                elif kind == "rename":
                    source, target = what
                    if synced_run and source not in synced_after:
                        problems.append(f"{source} renamed before it was synced")
                    renamed[os.path.dirname(target)] = step
            if not synced_run:
                problems += [f"synced {sorted(synced_after)} {folder_syncs}"] if synced_after or folder_syncs else []
            else:
                folders = [path for _, path in folder_syncs]
                if sorted(folders) != sorted(renamed) or len(set(folders)) != len(folders):
                    problems.append(f"folder syncs {folders}, folders renamed in {sorted(renamed)}")
                problems += [f"{path} synced before its last rename" for step, path in folder_syncs
                             if step < renamed.get(path, -1)]
            if len(renamed) != 3:  # one, two and the top folder
                problems.append(f"renames in {sorted(renamed)}")
            if files is many and platform.system() == "Linux" and whole_syncs < 4:
                problems.append(f"{len(files)} files on 3 threads synced in {whole_syncs} batches")
            if any(".tarnwick-" in n for _, _, names in os.walk(top) for n in names):
                problems.append("a temporary file is left")
            found[name] = problems
    return found


def check_interrupt_while_a_batch_waits(runner):
    """SIGINT as the first batch waits for the disk (strace sends it at the first syncfs): the
    batch's files take their names, and the run says so; the files after it are left as they
    were, and the counts agree with the disk."""
    if shutil.which("strace") is None:
        return {"interrupt_while_a_batch_waits": ["strace is missing (tools/setup.sh installs it)"]}
    if platform.system() != "Linux":
        return {}
    with tempfile.TemporaryDirectory(prefix="tarnwick-tree-") as top:
        folder = os.path.join(top, "tree")
        names = [f"d/f{i:03}.txt" for i in range(300)]
        os.makedirs(os.path.join(folder, "d"))
        for name in names:
            with open(os.path.join(folder, name), "wb") as f:
                f.write(b"a line\n")
        env = dict(os.environ, ASAN_OPTIONS=":".join(filter(None, [os.environ.get("ASAN_OPTIONS"),
                                                                    "detect_leaks=0"])))
        trace = ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=syncfs", "-e",
                 "inject=syncfs:signal=INT:when=1", runner.program]
        result = runner.run(EDIT + ["-r", "-i", "-j", "1"], folder, env=env, command=trace)
        states = file_states(folder, names, b"a line\n", b"A line\n")
        problems = [] if result.returncode == 130 else [f"exit {result.returncode}"]
        problems += report_agrees(result.stderr, names, states)
        new = states.count("new")
        if not 0 < new < len(names):
            problems.append(f"{new} of {len(names)} files new")
        said = f"tarnwick-cli: {new} of the files changed were written before the stop and finished after it: " \
               "each took its name once it was on the disk"
        if said.encode() not in result.stderr.splitlines():
            problems.append(f"said {result.stderr[-400:]!r}")
        problems += [f"left {n}" for _, _, files in os.walk(top) for n in files if n.startswith(".tarnwick-")]
    return {"interrupt_while_a_batch_waits": problems}


def check_few_open_files(runner):
    """A batch of new files waiting for their one sync holds each one's old file open: where the
    process may open few files, the batches are smaller and every file is still edited."""
    if shutil.which("prlimit") is None:
        return {"few_open_files": ["prlimit is missing (util-linux)"]}
    with tempfile.TemporaryDirectory(prefix="tarnwick-tree-") as folder:
        names = [f"d{i % 2}/f{i:03}.txt" for i in range(300)]
        for name in names:
            os.makedirs(os.path.join(folder, os.path.dirname(name)), exist_ok=True)
            with open(os.path.join(folder, name), "wb") as f:
                f.write(b"a line\n")
        result = runner.run(EDIT + ["-r", "-i", "-j", "4"], folder,
                            command=["prlimit", "--nofile=64:64", runner.program])
        problems = [] if result.returncode == 0 else [f"exit {result.returncode} {result.stderr[-300:]!r}"]
        old = [name for name in names if open(os.path.join(folder, name), "rb").read() != b"A line\n"]
        problems += [f"{len(old)} files not edited, e.g. {old[:3]}"] if old else []
    return {"few_open_files": problems}


def read_terminal(master):
    """Everything the program wrote to the terminal, until it closed it."""
    chunks = []
    try:
        while chunk := os.read(master, 65536):
            chunks.append(chunk)
    except OSError:  # Linux reports the closed other end as EIO
        pass
    return b"".join(chunks)


def check_colour_and_list(runner):
    found = {}
    with tempfile.TemporaryDirectory(prefix="tarnwick-tree-") as folder:
        make_tree(folder)
        env = dict(os.environ, NO_COLOR="1")
        coloured = runner.run(EDIT + ["--diff", "--color=always", "a.txt"], folder, env=env).stdout
        plain = runner.run(EDIT + ["--diff", "a.txt"], folder).stdout
        found["colour_always_beats_no_color"] = [] if b"\033[31m-" in coloured and b"\033[7m" in coloured else \
            [f"{coloured!r}"]
        found["colour_auto_off_in_a_pipe"] = [] if b"\033" not in plain and plain.startswith(b"--- a/a.txt\n") else \
            [f"{plain!r}"]
        for name, extra_env, wanted in (("colour_auto_on_a_terminal", {}, True),
                                        ("colour_auto_no_color_on_a_terminal", {"NO_COLOR": "1"}, False)):
            master, slave = pty.openpty()
            process = subprocess.Popen([runner.program] + EDIT + ["--diff", "a.txt"], cwd=folder,
                                       stdin=subprocess.DEVNULL, stdout=slave, stderr=subprocess.PIPE,
                                       env=dict(os.environ, TERM="xterm", **extra_env))
            os.close(slave)
            seen = read_terminal(master)
            os.close(master)
            process.wait(timeout=TIMEOUT)
            found[name] = [] if (b"\033[32m+" in seen) == wanted and b"+++ b/a.txt" in seen else [f"{seen!r}"]
        listed = runner.run(EDIT + ["-l", "a.txt", "same.txt", "with space.txt"], folder).stdout
        found["list_only_files_that_change"] = [] if listed == b"a.txt\nwith space.txt\n" else [f"{listed!r}"]
    return found


def check_closed_pipe(runner):
    """--diff | head -1: the run stops quietly with status 141, as a single run does."""
    with tempfile.TemporaryDirectory(prefix="tarnwick-tree-") as folder:
        for i in range(300):
            with open(os.path.join(folder, f"f{i:03}.txt"), "wb") as f:
                f.write(b"a line\n" * 200)
        process = subprocess.Popen([runner.program] + EDIT + ["-r", "--diff", "-j", "2"], cwd=folder,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        process.stdout.readline()
        process.stdout.close()
        stderr = process.stderr.read()
        process.wait(timeout=TIMEOUT)
        problems = [] if process.returncode == 141 and stderr == b"" else \
            [f"exit {process.returncode}, stderr {stderr!r}"]
        with open(os.path.join(folder, "f000.txt"), "rb") as f:
            if f.read() != b"a line\n" * 200:
                problems.append("--diff wrote a file")
        return {"diff_into_a_closed_pipe": problems}


def unprivileged(folder, command):
    """The program as user nobody, since root reads every file; a copy the user can reach."""
    if os.geteuid() != 0:
        return command
    program = os.path.join(folder, "tarnwick-cli")
    shutil.copy(command[-1], program)
    setpriv = shutil.which("setpriv")
    if not setpriv:
        raise RuntimeError("setpriv is needed to run as an unprivileged user")
    return [setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", program]


def check_unreadable_file(runner):
    """A file that cannot be read is reported by name and left; the others are edited; exit 1."""
    with tempfile.TemporaryDirectory(prefix="tarnwick-tree-") as top:
        folder = os.path.join(top, "tree")
        os.mkdir(folder)
        for name, data in (("a.txt", b"a\n"), ("locked.txt", b"a\n"), ("z.txt", b"a\n")):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        os.chmod(os.path.join(folder, "locked.txt"), 0)
        if os.geteuid() == 0:
            for path in (top, folder, *(os.path.join(folder, n) for n in os.listdir(folder))):
                os.chown(path, 65534, 65534)
        command = unprivileged(top, [runner.program])
        result = runner.run(EDIT + ["-r", "-i", "--no-ignore", "-j", "2"], folder, command=command)
        problems = [] if result.returncode == 1 else [f"exit {result.returncode}"]
        if result.stderr != b"tarnwick-cli: Bad file (FILE 'locked.txt': Permission denied)\n":
            problems.append(f"stderr {result.stderr!r}")
        for name in ("a.txt", "z.txt"):
            with open(os.path.join(folder, name), "rb") as f:
                if f.read() == b"a\n":
                    problems.append(f"{name} not edited")
        os.chmod(os.path.join(folder, "locked.txt"), 0o600)
        with open(os.path.join(folder, "locked.txt"), "rb") as f:
            if f.read() != b"a\n":
                problems.append("locked.txt changed")
        left = [n for n in os.listdir(folder) if n.startswith(".tarnwick-")]
        if left:
            problems.append(f"left behind: {left}")
        return {"unreadable_file_reported_others_edited": problems}


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def check_interrupt(runner):
    """SIGINT in the middle of a tree: each file entirely old or entirely new, nothing left over."""
    problems = []
    with tempfile.TemporaryDirectory(prefix="tarnwick-tree-") as top:
        folder = os.path.join(top, "tree")
        scratch, env = own_temporary_folder(top)
        line = b"a line to edit, and some more text after it\n"
        old = line * (4 * 1024 * 1024 // len(line))
        names = [f"d{i % 4}/f{i:02}.txt" for i in range(32)]
        for name in names:
            os.makedirs(os.path.join(folder, os.path.dirname(name)), exist_ok=True)
            with open(os.path.join(folder, name), "wb") as f:
                f.write(old)
        sample = os.path.join(top, "sample.txt")
        with open(sample, "wb") as f:
            f.write(old)
        runner.run(EDIT + ["--block-size", "128", sample, sample + ".new"], top)
        new = open(sample + ".new", "rb").read()
        os.remove(sample)
        os.remove(sample + ".new")

        inodes = {name: os.stat(os.path.join(folder, name)).st_ino for name in names}
        process = subprocess.Popen([runner.program] + EDIT + ["--block-size", "128", "-r", "-i", "-j", "2"],
                                   cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, env=env)
        deadline = time.monotonic() + TIMEOUT
        done = 0
        while time.monotonic() < deadline and process.poll() is None and done < 3:
            # A file done is a new file under the old name.
            done = sum(os.stat(os.path.join(folder, n)).st_ino != inodes[n] for n in names)
            time.sleep(0.002)
        if process.poll() is not None:
            return {"interrupt_leaves_every_file_whole": ["ended before it was interrupted"]}
        process.send_signal(signal.SIGINT)
        stderr = process.communicate(timeout=TIMEOUT)[1]
        if process.returncode != 130:
            problems.append(f"exit {process.returncode}")
        states = file_states(folder, names, old, new)
        problems += report_agrees(stderr, names, states)
        if states.count("new") < 3 or "old" not in states:
            problems.append(f"expected some files done and some untouched: {states}")
        problems += left_anywhere(folder, scratch)
    return {"interrupt_leaves_every_file_whole": problems}


def file_states(folder, names, old, new):
    """Each file "old", "new" or "torn"; old and new are the bytes of every file, or of each by name."""
    states = []
    for name in names:
        data = open(os.path.join(folder, name), "rb").read()
        was, now = (old[name], new[name]) if isinstance(old, dict) else (old, new)
        states.append("new" if data == now else "old" if data == was else "torn")
    return states


def report_agrees(stderr, names, states, stats=False):
    """The last line of an interrupted run against what is on disk: every file old or new, the
    counts of both, and with --stats each file not done named."""
    problems = [f"torn files: {states}"] if "torn" in states else []
    last = stderr.splitlines()[-1] if stderr else b""
    found = re.fullmatch(rb"tarnwick-cli: interrupted: (\d+) of (\d+) files changed, (\d+) left as they were "
                         rb"\((\d+) of them not done\)", last)
    if found is None:
        return problems + [f"last line {last!r}"]
    changed, chosen, left, undone = map(int, found.groups())
    if (changed, chosen, left) != (states.count("new"), len(names), states.count("old")) or undone != left:
        problems.append(f"said {found.group(0)!r} of {states}")
    if stats:
        named = sorted(re.findall(rb"tarnwick-cli: (\S+): not done, left as it was", stderr))
        olds = sorted(n.encode() for n, state in zip(names, states) if state == "old")
        if named != olds:
            problems.append(f"named as not done {named}, old on disk {olds}")
    return problems


def check_random_interrupts(runner):
    """SIGINT at random moments of a -r -i run over files of different sizes: every file entirely
    old or new, and the last lines say how many of each (naming the old ones with --stats); 130
    only when some file was left undone."""
    problems = []
    stopped = 0
    rng = random.Random(21)
    line = b"a line to edit, and some more text after it\n"
    with tempfile.TemporaryDirectory(prefix="tarnwick-tree-") as top:
        folder = os.path.join(top, "tree")
        scratch, env = own_temporary_folder(top)
        names = [f"d{i % 3}/f{i:02}.txt" for i in range(16)]
        for attempt in range(4):
            old, new = {}, {}
            for i, name in enumerate(names):
                os.makedirs(os.path.join(folder, os.path.dirname(name)), exist_ok=True)
                old[name] = line * (rng.randint(1, 12) * 20000)
                new[name] = reference_edit(old[name])
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(old[name])
            process = subprocess.Popen([runner.program] + EDIT + ["--block-size", "256", "-r", "-i", "-j", "2",
                                                                  "--stats"],
                                       cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.PIPE, env=env)
            # Most runs are stopped on their way: one as its first file is being written, the others
            # later on. Not before it writes at all: a signal before the program's handlers are
            # in place (a slow start, as under a sanitizer) would end it as it ends any program.
            deadline = time.monotonic() + TIMEOUT
            while process.poll() is None and time.monotonic() < deadline and not any(
                    n.startswith(".tarnwick-") for _, _, files in os.walk(folder) for n in files):
                time.sleep(0.001)
            time.sleep(0 if attempt == 0 else rng.uniform(0.05, 0.4))
            process.send_signal(signal.SIGINT)
            stderr = process.communicate(timeout=TIMEOUT)[1]
            states = file_states(folder, names, old, new)
            if "old" in states:
                stopped += 1
                found = report_agrees(stderr, names, states, stats=True)
                if process.returncode != 130:
                    found.append(f"exit {process.returncode} with files left undone")
            else:
                # Every file done: the run ends as it would have, saying so when the stop came
                # while it was still running.
                said = [line for line in stderr.splitlines() if b"interrupted" in line]
                fine = said in ([], [b"tarnwick-cli: interrupted when every file was done: 16 of 16 files changed"])
                found = [] if process.returncode == 0 and fine else \
                    [f"every file done, yet exit {process.returncode}, {said!r}"]
            problems += [f"run {attempt}: {p}" for p in found]
            problems += [f"run {attempt}: {p}" for p in left_anywhere(folder, scratch)]
    if stopped == 0:
        problems.append("no run was stopped on its way")
    return {"interrupt_at_random_report_agrees_with_disk": problems}


def own_temporary_folder(top):
    """A temporary folder of the run's own, so that only what this run leaves is looked for."""
    scratch = os.path.join(top, "tmp")
    os.makedirs(scratch, exist_ok=True)
    return scratch, dict(os.environ, TMPDIR=scratch)


def left_anywhere(folder, scratch):
    problems = [f"left in the temporary folder: {n}" for n in os.listdir(scratch)]
    for root, _, files in os.walk(folder):
        problems += [f"left behind: {n}" for n in files if n.startswith(".tarnwick-")]
    return problems


def check_killed_previews(runner):
    """Previews killed (SIGKILL, as a hung run is ended) at random moments leave no file anywhere:
    they write none, not even a scratch copy in the temporary folder."""
    problems = []
    rng = random.Random(27)
    with tempfile.TemporaryDirectory(prefix="tarnwick-tree-") as top:
        folder = os.path.join(top, "tree")
        scratch, env = own_temporary_folder(top)
        line = b"a line to edit, and some more text after it\n"
        for i in range(12):
            os.makedirs(os.path.join(folder, f"d{i % 3}"), exist_ok=True)
            with open(os.path.join(folder, f"d{i % 3}", f"f{i:02}.txt"), "wb") as f:
                f.write(line * ((i + 1) * 20000))
        for preview in (["--diff"], ["--list"], ["--dry-run", "--stats"], ["--diff", "-E"], ["--list", "--ignore-case"]):
            for _ in range(3):
                process = subprocess.Popen([runner.program] + EDIT + ["--block-size", "4096", "-r"] + preview,
                                           cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL, env=env)
                time.sleep(rng.uniform(0.0, 0.15))
                process.kill()
                process.wait(timeout=TIMEOUT)
                problems += [f"{' '.join(preview)}: {p}" for p in left_anywhere(folder, scratch)]
    return {"killed_preview_leaves_no_scratch_file": problems}





def json_messages(output):
    """JSON Lines by type; the "match" messages by path as ripgrep keys them."""
    by_type = {}
    matches = {}
    for line in output.splitlines():
        message = json.loads(line)
        by_type.setdefault(message["type"], []).append(message["data"])
        if message["type"] == "match":
            data = message["data"]
            path = data["path"]["text"].encode() if "text" in data["path"] else base64.b64decode(data["path"]["bytes"])
            matches.setdefault(path.removeprefix(b"./"), []).append(data)
    return by_type, matches


def read_until_closed(master, step=None, wait=TIMEOUT):
    """What a pty's program writes until it closes the terminal, with step(seen) after each read."""
    seen = b""
    while True:
        ready, _, _ = select.select([master], [], [], wait)
        try:
            data = os.read(master, 65536) if ready else b""
        except OSError:
            data = b""
        if not data:
            return seen
        seen += data
        if step is not None:
            step(seen)


def check_progress(runner):
    """The run's line on a terminal: files done of those chosen, bytes and speed, wiped at the end;
    one FILE draws its job's bar; none with --no-progress or where it would tear what the run
    prints on a terminal."""
    found = {}
    line = b"a line to edit, and some more text after it\n"
    with tempfile.TemporaryDirectory(prefix="tarnwick-tree-") as top:
        folder = os.path.join(top, "tree")
        for i in range(12):
            os.makedirs(os.path.join(folder, f"d{i % 3}"), exist_ok=True)
            with open(os.path.join(folder, f"d{i % 3}", f"f{i:02}.txt"), "wb") as f:
                f.write(line * (2000 * (i + 1)))
        rows = (("tree_progress_files_bytes_rate", ["-r", "-i"], False, re.compile(rb"\rtarnwick-cli \d+ of 12 files, "
                                                                                  rb"[\d.]+ MB"), None),
                ("one_file_in_place_draws_its_bar", ["-i", "d0/f00.txt"], False, re.compile(rb"\] 100%"), None),
                ("tree_no_progress", ["-r", "-i", "--no-progress"], False, None, b"tarnwick-cli"),
                ("tree_no_progress_over_a_diff_on_the_terminal", ["-r", "--diff"], True, None, b"files, "))
        for name, extra, output_on_terminal, wanted, unwanted in rows:
            master, slave = pty.openpty()
            out_master, out_slave = pty.openpty() if output_on_terminal else (None, None)
            process = subprocess.Popen([runner.program] + EDIT + extra, cwd=folder, stdin=subprocess.DEVNULL,
                                       stdout=out_slave if output_on_terminal else subprocess.DEVNULL, stderr=slave)
            os.close(slave)
            if output_on_terminal:
                os.close(out_slave)
                drain = subprocess.Popen(["cat"], stdin=out_master, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            seen = read_until_closed(master)
            os.close(master)
            process.wait(timeout=TIMEOUT)
            if output_on_terminal:
                drain.wait(timeout=TIMEOUT)
                os.close(out_master)
            problems = [] if process.returncode == 0 else [f"exit {process.returncode}"]
            if (wanted is not None and not wanted.search(seen)) or (unwanted is not None and unwanted in seen):
                problems.append(f"terminal received {seen[-300:]!r}")
            if wanted is not None and not seen.endswith(b"\r"):
                problems.append("the line is not wiped at the end")
            found[name] = problems
            # Each row starts from the old files.
            if "-i" in extra:
                runner.run(["--find", "A", "--replace", "a", "-r", "-i", "--no-progress"], folder)
    return found


PROMPT = b"[y,n,a,d,A,q,?] "


def drive_terminal(program, args, folder, keys, stdin_data=None, env=None):
    """Runs the program with a pty as its controlling terminal, answering each question with the
    next key; gives the status, what the terminal showed, standard output and error, and whether
    the terminal's settings were put back."""
    master, slave = pty.openpty()
    before = termios.tcgetattr(master)

    def take_terminal():
        os.setsid()
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)

    process = subprocess.Popen([program] + args, cwd=folder, env=env, preexec_fn=take_terminal, pass_fds=(slave,),
                               stdin=subprocess.PIPE if stdin_data is not None else subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    os.close(slave)
    if stdin_data is not None:
        process.stdin.write(stdin_data)
        process.stdin.close()
        process.stdin = None
    keys = list(keys)
    asked = len(keys)

    def answer(seen):
        while keys and seen.count(PROMPT) > asked - len(keys):
            os.write(master, keys.pop(0))

    # A question left without a key would wait for ever: a few seconds of silence end the look.
    seen = read_until_closed(master, answer, wait=5)
    out, err = process.communicate(timeout=TIMEOUT)
    restored = termios.tcgetattr(master) == before
    os.close(master)
    return process.returncode, seen, out, err, restored


def check_interactive(runner):
    """--interactive in a real terminal, key by key: each answer against the bytes on disk (or on
    standard output), the terminal put back on every way out, nothing left behind."""
    found = {}
    files = {"a.txt": b"one a\ntwo\nthree a a\n", "b.txt": b"b a\nb a\n"}
    first_only = {"a.txt": b"one A\ntwo\nthree A a\n", "b.txt": b"b A\nb A\n"}
    rows = [
        # name, arguments, keys, what the files hold after (None: as they were), status, stdin
        ("interactive_yes_no_in_place", ["-p", "-i", "a.txt"], [b"y", b"n"],
         {"a.txt": b"one A\ntwo\nthree a a\n"}, 0, None),
        ("interactive_help_then_quit_keeps_what_was_accepted", ["-p", "-g", "-i", "a.txt"], [b"y", b"?", b"q"],
         {"a.txt": b"one A\ntwo\nthree a a\n"}, 0, None),
        ("interactive_rest_of_file_and_none_of_file", ["-p", "-r", "-i"], [b"n", b"a", b"d"],
         {"a.txt": b"one a\ntwo\nthree A a\n", "b.txt": files["b.txt"]}, 0, None),
        ("interactive_all_everywhere", ["-p", "-r", "-i"], [b"A"], first_only, 0, None),
        ("interactive_quit_touches_no_further_file", ["-p", "-r", "-i"], [b"y", b"q"],
         {"a.txt": b"one A\ntwo\nthree a a\n", "b.txt": files["b.txt"]}, 0, None),
        ("interactive_output_dir", ["-p", "-o", "out", "a.txt"], [b"n", b"y"],
         {"a.txt": files["a.txt"], "out/a.txt": b"one a\ntwo\nthree A a\n"}, 0, None),
        ("interactive_expression", ["-p", "-E", "--find", r"(\w+) a$", "--replace", "$1 A", "-i", "b.txt"],
         [b"n", b"y"], {"b.txt": b"b a\nb A\n"}, 0, None),
        ("interactive_replace_file_line_left_for_the_next", ["-p", "--replace-file", "r.txt", "-i", "b.txt"],
         [b"n", b"y"], {"b.txt": b"b a\nb 1\n"}, 0, None),
        ("interactive_ctrl_c_leaves_the_file_keeps_those_done", ["-p", "-r", "-i"], [b"a", b"\x03"],
         first_only | {"b.txt": files["b.txt"]}, 130, None),
        ("interactive_stdin_to_stdout", ["-p"], [b"n", b"y"], {}, 0, b"x a\ny a\n"),
        ("interactive_across_lines_file_line_left_for_the_next",
         ["-p", "--multiline", "-E", "-g", "--find", r"\w\n\w", "--replace-file", "r.txt", "-i", "a.txt"], [b"n", b"y"],
         {"a.txt": b"one a\ntw1hree a a\n"}, 0, None),
    ]
    for name, args, keys, after, status, stdin_data in rows:
        problems = []
        with tempfile.TemporaryDirectory(prefix="tarnwick-tree-") as top:
            folder = os.path.join(top, "tree")
            scratch, env = own_temporary_folder(top)
            os.makedirs(folder)
            for file_name, data in list(files.items()) + [("r.txt", b"1\n2\n")]:
                with open(os.path.join(folder, file_name), "wb") as f:
                    f.write(data)
            uses_find = "--find" in args
            edit = [] if uses_find else ["--find", "a"]
            edit += [] if uses_find or "--replace-file" in args else ["--replace", "A"]
            if "-r" in args:
                edit += ["--glob", "[ab].txt"]
            code, seen, out, err, restored = drive_terminal(runner.program, edit + args, folder, keys, stdin_data, env)
            if code != status:
                problems.append(f"exit {code}, expected {status}: {err!r}")
            if not restored:
                problems.append("the terminal was not put back as it was")
            for file_name, data in after.items():
                path = os.path.join(folder, file_name)
                held = open(path, "rb").read() if os.path.exists(path) else None
                if held != data:
                    problems.append(f"{file_name} holds {held!r}, expected {data!r}")
            if stdin_data is not None and out != b"x a\ny A\n":
                problems.append(f"standard output {out!r}")
            if seen.count(PROMPT) != len(keys):
                problems.append(f"asked {seen.count(PROMPT)} times for {len(keys)} keys: {seen[-400:]!r}")
            if b"@@ " not in seen or (b"-i" in args and b"a.txt:1 @@" not in seen and b"b.txt:" not in seen):
                problems.append(f"no hunk named by file and line: {seen[:300]!r}")
            problems += left_anywhere(folder, scratch)
        found[name] = problems

    # No terminal to ask on: a usage error, and nothing touched.
    with tempfile.TemporaryDirectory(prefix="tarnwick-tree-") as folder:
        with open(os.path.join(folder, "a.txt"), "wb") as f:
            f.write(files["a.txt"])
        result = subprocess.run([runner.program, "--find", "a", "--replace", "A", "-p", "-i", "a.txt"], cwd=folder,
                                stdin=subprocess.DEVNULL, capture_output=True, start_new_session=True,
                                timeout=TIMEOUT)
        problems = [] if result.returncode == 2 and b"--interactive needs a terminal" in result.stderr else \
            [f"exit {result.returncode}: {result.stderr!r}"]
        if open(os.path.join(folder, "a.txt"), "rb").read() != files["a.txt"]:
            problems.append("a.txt was touched")
        found["interactive_without_a_terminal_is_a_usage_error"] = problems
    return found


def check_json(runner):
    """--json against `rg --json` on the same tree: the same files, lines, offsets and submatches,
    each carrying its replacement; with -i the same report and the files edited."""
    found = {}
    if shutil.which("rg") is None:
        return {"json_as_ripgrep": ["rg is not installed (tools/setup.sh installs ripgrep)"]}
    rows = [
        # name, our arguments, rg's, the replacement of a match's text, every span or the first
        ("json_literal_every_span", ["--find", "a", "--replace", "A", "-g"], ["-F", "a"], lambda m: "A", True),
        ("json_literal_first_span", ["--find", "a", "--replace", "A"], ["-F", "a"], lambda m: "A", False),
        ("json_expression_with_groups", ["-E", "--find", r"(\w)a(\w)", "--replace", "$2a$1", "-g"],
         [r"(\w)a(\w)"], lambda m: m[2] + "a" + m[0], True),
        # A match across lines: its lines from the first one's start to the line end after it.
        ("json_expression_across_lines", ["--multiline", "-E", "--find", r"a\r?\n\w", "--replace", "<>", "-g"],
         ["-U", r"a\r?\n\w"], lambda m: "<>", True),
        ("json_span_across_lines", ["--multiline", "--begin", "ph", "--end", "et", "--replace", "R", "-g"],
         ["-U", "ph(?s:.)*?et"], lambda m: "R", True),
    ]
    for name, ours, theirs, replaced, every in rows:
        problems = []
        with tempfile.TemporaryDirectory(prefix="tarnwick-tree-") as folder:
            make_tree(folder)
            before = snapshot(folder)
            mine = runner.run(ours + ["--json", "--dry-run", "-r"], folder)
            reference = subprocess.run(["rg", "--json"] + theirs, cwd=folder, capture_output=True,
                                       stdin=subprocess.DEVNULL, timeout=TIMEOUT)
            if mine.returncode != 0:
                problems.append(f"exit {mine.returncode}: {mine.stderr!r}")
            types, got = json_messages(mine.stdout)
            _, wanted = json_messages(reference.stdout)
            for path in sorted(set(got) | set(wanted)):
                expect = []
                for data in wanted.get(path, []):
                    spans = data["submatches"] if every else data["submatches"][:1]
                    for span in spans:
                        span["replacement"] = {"text": replaced(span["match"]["text"])}
                    expect.append(dict(data, submatches=spans, path=None))
                actual = [dict(data, path=None) for data in got.get(path, [])]
                if actual != expect:
                    problems.append(f"{path}: {actual} != {expect}")
            begins = len(types.get("begin", []))
            if begins != len(got) or len(types.get("end", [])) != begins or len(types.get("summary", [])) != 1:
                problems.append(f"begin/end/summary: {[(t, len(m)) for t, m in types.items()]}")
            else:
                stats = types["summary"][0]["stats"]
                # ripgrep counts every line a match message holds.
                texts = [d["lines"]["text"] for m in got.values() for d in m]
                lines = sum(t.count("\n") + (not t.endswith("\n")) for t in texts)
                spans = sum(len(d["submatches"]) for m in got.values() for d in m)
                if (stats["matched_lines"], stats["matches"]) != (lines, spans):
                    problems.append(f"summary {stats} for {lines} lines, {spans} matches")
            problems += compare(before, snapshot(folder), "--dry-run changed the tree")
            if not problems:
                edited = runner.run(ours + ["--json", "-i", "-r"], folder)
                if json_messages(edited.stdout)[1] != got:
                    problems.append("-i reports other changes than --dry-run")
                unchanged = {n: d for n, d in before.items() if n not in got}
                problems += compare(unchanged, {n: d for n, d in snapshot(folder).items() if n in unchanged},
                                    "-i changed a file without a match")
                if snapshot(folder) == before:
                    problems.append("-i changed nothing")
        found[name] = problems
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--only", help="run only the checks whose name contains this")
    options = parser.parse_args()
    runner = Runner(os.path.abspath(options.program))
    results = {}
    for check in (check_selection, check_diff_applies, check_diff_names, check_writes, check_sync_order,
                  check_few_open_files, check_interrupt_while_a_batch_waits, check_colour_and_list, check_closed_pipe,
                  check_unreadable_file, check_interrupt, check_random_interrupts, check_killed_previews, check_json,
                  check_progress, check_interactive):
        if options.only and options.only not in check.__name__:
            continue
        results.update(check(runner))
    return report(results)


if __name__ == "__main__":
    sys.exit(main())

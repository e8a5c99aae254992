#!/usr/bin/env python3
"""tarnwick-cli run as root on folders another user can write to, with that user racing it.

Each check plants links, swaps folders or runs a second writer, as user nobody (setpriv) for a
second or two, while root runs tarnwick-cli over and over; afterwards every file outside the
given folders must be byte for byte as it was, and every edit must be in its file or named in a
message. Also: waits a single signal must end, the status after a late signal, backups of the
run's own suffix, a dangling OUTPUT link, /proc files, and trees deeper than PATH_MAX. Checks
that need root (another user to race) are skipped with a word otherwise.

    hostile_cases.py --program build/native/cli/tarnwick-cli
"""

import argparse
import fcntl
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from cli_cases import report

TIMEOUT = 60
RACE_SECONDS = 1.5
NOBODY = 65534
EDIT = ["--find", "a", "--replace", "A"]
SECRET = b"a secret of root's\n"

# The attacker's loops, run as nobody in the shared folder until they are killed or their time
# is up. argv: the loop's name, then its names.
RACER = r"""
import ctypes, os, sys, time
kind, args = sys.argv[1], sys.argv[2:]
end = time.monotonic() + float(os.environ["RACE_SECONDS"])
libc = ctypes.CDLL(None, use_errno=True)
def quietly(call, *a):
    try:
        call(*a)
    except OSError:
        pass
while time.monotonic() < end:
    if kind == "swap":          # folder <-> link to a folder of root's, by two renames
        folder, target = args
        quietly(os.rename, folder, folder + ".real")
        quietly(os.symlink, target, folder)
        quietly(os.rename, folder, folder + ".link")
        quietly(os.rename, folder + ".real", folder)
        quietly(os.unlink, folder + ".link")
    elif kind == "exchange":    # folder <-> link in one step
        folder, link = args
        libc.renameat2(-100, folder.encode(), -100, link.encode(), 2)
    elif kind == "fifo":        # a walked file swapped for a FIFO and back
        name = args[0]
        quietly(os.rename, name, name + ".keep")
        quietly(os.mkfifo, name)
        time.sleep(0.001)
        quietly(os.unlink, name)
        quietly(os.rename, name + ".keep", name)
"""


def is_root():
    return os.geteuid() == 0


def as_nobody(command):
    setpriv = shutil.which("setpriv")
    if not setpriv:
        raise RuntimeError("setpriv is needed to run as an unprivileged user")
    return [setpriv, f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"] + command


class Place:
    """A temporary folder of the check's own: TMPDIR and HOME inside it, a folder only root may
    read (secret/, holding files named as the shared ones), and a sticky shared folder."""

    def __init__(self, sticky=True):
        self.holder = tempfile.TemporaryDirectory(prefix="tarnwick-hostile-")
        self.top = self.holder.name
        os.chmod(self.top, 0o755)
        self.env = dict(os.environ, TMPDIR=self.mkdir("tmp"), HOME=self.mkdir("home"), RACE_SECONDS=str(RACE_SECONDS))
        self.secret = self.mkdir("secret", 0o700)
        self.shared = self.mkdir("shared", 0o1777 if sticky else 0o777)

    def mkdir(self, name, mode=0o755):
        path = os.path.join(self.top, name)
        os.makedirs(path, exist_ok=True)
        os.chmod(path, mode)
        return path

    def secrets(self, names):
        for name in names:
            write(os.path.join(self.secret, name), SECRET)
        return self.snapshot()

    def snapshot(self):
        found = {}
        for root, folders, files in os.walk(self.secret):
            for name in folders + files:
                path = os.path.join(root, name)
                found[os.path.relpath(path, self.secret)] = read(path) if os.path.isfile(path) else None
        return found

    def outside_changed(self, before):
        after = self.snapshot()
        return [] if after == before else [f"root's folder changed: {sorted(set(after.items()) ^ set(before.items()))}"]

    def racer(self, kind, *names):
        script = os.path.join(self.top, "racer.py")
        write(script, RACER.encode())
        return subprocess.Popen(as_nobody([sys.executable, script, kind] + list(names)), cwd=self.shared,
                                env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def close(self):
        self.holder.cleanup()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def chown_tree(path, uid=NOBODY):
    os.lchown(path, uid, uid)
    for root, folders, files in os.walk(path):
        for name in folders + files:
            os.lchown(os.path.join(root, name), uid, uid)


def run(program, args, cwd, env, stdin=subprocess.DEVNULL, timeout=TIMEOUT):
    return subprocess.run([program] + args, cwd=cwd, env=env, stdin=stdin, capture_output=True, timeout=timeout)


def finish(process):
    """Its standard error, or, when it hangs, a word of it once it is killed."""
    try:
        return process.communicate(timeout=TIMEOUT)[1]
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()
        return b"<hung, killed>"


def leftovers(folder):
    return [os.path.join(root, n) for root, _, files in os.walk(folder) for n in files if n.startswith(".tarnwick-")]


def needs_root(name):
    print(f"SKIP {name}: needs root, to race as another user")
    return {name: []}


def race(place, program, racer, runs):
    """Runs each command of `runs` over and over while the racer runs; gives the problems."""
    problems = []
    attacker = racer()
    try:
        while attacker.poll() is None:
            for args, cwd in runs:
                result = run(program, args, cwd, place.env)
                if b"in ''" in result.stderr:
                    problems.append(f"an empty name in a message: {result.stderr!r}")
    finally:
        attacker.kill()
        attacker.wait()
    return problems


def check_output_dir_follows_planted_links(program):
    """-o DIR with links another user put in DIR: to a file, to a folder, and dangling."""
    name = "output_dir_follows_planted_links"
    if not is_root():
        return needs_root(name)
    place = Place()
    try:
        before = place.secrets(["b.txt", "c.txt"])
        source = place.mkdir("source")
        for path in ("b.txt", "sub/c.txt", "dangling.txt", "plain.txt"):
            os.makedirs(os.path.dirname(os.path.join(source, path)), exist_ok=True)
            write(os.path.join(source, path), b"a line\n")
        out = os.path.join(place.shared, "out")
        os.mkdir(out)
        os.symlink(os.path.join(place.secret, "b.txt"), os.path.join(out, "b.txt"))
        os.symlink(place.secret, os.path.join(out, "sub"))
        os.symlink(os.path.join(place.secret, "new.txt"), os.path.join(out, "dangling.txt"))
        chown_tree(out)
        result = run(program, EDIT + ["-r", "-o", out, "."], source, place.env)
        problems = place.outside_changed(before)
        if result.returncode != 1:
            problems.append(f"exit {result.returncode} {result.stderr!r}")
        for shown in (b"'" + out.encode() + b"/b.txt'", b"'" + out.encode() + b"/sub/c.txt'"):
            if shown not in result.stderr:
                problems.append(f"no message for {shown!r}: {result.stderr!r}")
        if read(os.path.join(out, "plain.txt")) != b"A line\n":
            problems.append("plain.txt was not written")
        return {name: problems}
    finally:
        place.close()


def tree_with_subfolder(place, count):
    """shared/sub, the attacker's, with files named as root's secret ones."""
    sub = os.path.join(place.shared, "sub")
    os.mkdir(sub)
    names = [f"f{i:03}.txt" for i in range(count)]
    for n in names:
        write(os.path.join(sub, n), b"a line\n")
    chown_tree(sub)
    return names


def check_walked_folder_swapped_for_a_link(program):
    """A walked subfolder swapped for a link to root's folder while -r -i and -r -o run."""
    name = "walked_folder_swapped_for_a_link"
    if not is_root():
        return needs_root(name)
    place = Place()
    try:
        names = tree_with_subfolder(place, 40)
        before = place.secrets(names)
        out = place.mkdir("out")
        runs = [(EDIT + ["-r", "-i", "-j", "1", "--no-ignore"], place.shared),
                (EDIT + ["-r", "-o", out, "--no-ignore"], place.shared)]
        problems = race(place, program, lambda: place.racer("swap", "sub", place.secret), runs)
        problems += place.outside_changed(before)
        copied = [p for root, _, files in os.walk(out) for p in (os.path.join(root, n) for n in files)
                  if b"secret" in read(p)]
        problems += [f"root's text copied to {p}" for p in copied]
        return {name: problems}
    finally:
        place.close()


def check_names_exchanged_in_a_loop(program):
    """The subfolder and a link exchanged in one step, in a loop, in a sticky and a plain folder;
    with -i.bak no backup or temporary file may appear in root's folder either."""
    if not is_root():
        return needs_root("names_exchanged_in_a_loop")
    found = {}
    for sticky in (True, False):
        name = f"names_exchanged_in_a_loop_{'sticky' if sticky else 'plain'}"
        place = Place(sticky)
        try:
            names = tree_with_subfolder(place, 40)
            before = place.secrets(names)
            link = os.path.join(place.shared, "link")
            os.symlink(place.secret, link)
            os.lchown(link, NOBODY, NOBODY)
            out = place.mkdir("out")
            runs = [(EDIT + ["-r", "-i.bak", "-j", "1", "--no-ignore"], place.shared),
                    (EDIT + ["-r", "-o", out, "--no-ignore"], place.shared)]
            problems = race(place, program, lambda: place.racer("exchange", "sub", "link"), runs)
            problems += place.outside_changed(before)
            found[name] = problems
        finally:
            place.close()
    return found


def check_named_link_followed_by_hand(program):
    """FILE a link another user planted in a sticky folder: followed exactly when root's own cat
    can follow it (fs.protected_symlinks decides), never resolved by hand."""
    name = "named_link_followed_by_hand"
    if not is_root():
        return needs_root(name)
    place = Place()
    try:
        before = place.secrets(["f.txt"])
        link = os.path.join(place.shared, "l.txt")
        os.symlink(os.path.join(place.secret, "f.txt"), link)
        os.lchown(link, NOBODY, NOBODY)
        kernel_follows = subprocess.run(["cat", link], capture_output=True).returncode == 0
        result = run(program, EDIT + ["-i", link], place.top, place.env)
        edited = read(os.path.join(place.secret, "f.txt")) != SECRET
        problems = []
        if edited != kernel_follows:
            problems.append(f"cat follows: {kernel_follows}, the run edited: {edited} ({result.stderr!r})")
        if not kernel_follows:
            problems += place.outside_changed(before)
        return {name: problems}
    finally:
        place.close()


def check_two_runs_on_one_file_lose_an_edit(program):
    """Two -i runs on one file, and two -r -i -j 8 runs on one tree: every edit of both is in
    the file, or a run said why not."""
    place = Place()
    problems = []
    try:
        path = os.path.join(place.top, "f.txt")
        for attempt in range(20):
            write(path, b"x y\n" * 200)
            first = subprocess.Popen([program, "--find", "x", "--replace", "X", "--all", "-i", path], env=place.env,
                                     stderr=subprocess.PIPE)
            second = subprocess.Popen([program, "--find", "y", "--replace", "Y", "--all", "-i", path], env=place.env,
                                      stderr=subprocess.PIPE)
            said = finish(first) + finish(second)
            if b"<hung" in said:
                problems.append(f"try {attempt}: {said!r}")
            elif read(path) != b"X Y\n" * 200 and not said:
                problems.append(f"try {attempt}: an edit lost without a word: {read(path)[:20]!r}")
        tree = place.mkdir("tree")
        for i in range(200):
            write(os.path.join(tree, f"f{i:03}.txt"), b"x y\n")
        runs = [subprocess.Popen([program, "--find", find, "--replace", find.upper(), "-r", "-i", "-j", "8",
                                  "--no-ignore"], cwd=tree, env=place.env, stderr=subprocess.PIPE)
                for find in ("x", "y")]
        said = b"".join(finish(p) for p in runs)
        if b"<hung" in said:
            problems.append(f"two runs on one tree: {said[-200:]!r}")
        for i in range(200):
            n = f"f{i:03}.txt"
            if read(os.path.join(tree, n)) != b"X Y\n" and n.encode() not in said:
                problems.append(f"{n}: an edit lost without a word: {read(os.path.join(tree, n))!r}")
        problems += [f"left behind: {p}" for p in leftovers(place.top)]
    finally:
        place.close()
    return {"two_runs_on_one_file_lose_an_edit": problems}


def check_second_run_waits_for_a_held_file(program):
    """A FILE another run holds (its lock): -i waits and then edits it; --no-wait stops, says so,
    and leaves it."""
    place = Place()
    problems = []
    try:
        path = os.path.join(place.top, "f.txt")
        write(path, b"a line\n")
        holder = os.open(path, os.O_RDONLY)
        fcntl.flock(holder, fcntl.LOCK_EX)
        stopped = run(program, EDIT + ["-i", "--no-wait", path], place.top, place.env)
        if stopped.returncode != 1 or b"being edited by another run (--no-wait)" not in stopped.stderr or \
                read(path) != b"a line\n":
            problems.append(f"--no-wait: exit {stopped.returncode} {stopped.stderr!r} {read(path)!r}")
        waiting = subprocess.Popen([program] + EDIT + ["-i", path], env=place.env, stderr=subprocess.PIPE)
        time.sleep(0.3)
        if waiting.poll() is not None or read(path) != b"a line\n":
            problems.append(f"did not wait: exit {waiting.poll()}")
        os.close(holder)
        stderr = finish(waiting)
        if waiting.returncode != 0 or read(path) != b"A line\n":
            problems.append(f"after the wait: exit {waiting.returncode} {stderr!r} {read(path)!r}")
    finally:
        place.close()
    return {"second_run_waits_for_a_held_file": problems}


def check_appending_writer_loses_lines(program):
    """A writer appending lines (open, append, close) during -r -i: every line is in its file,
    or in the old text kept beside it with a message naming the file."""
    place = Place()
    problems = []
    try:
        tree = place.mkdir("tree")
        names = [f"f{i:02}.txt" for i in range(20)]
        for n in names:
            write(os.path.join(tree, n), b"a first line\n")
        appender = subprocess.Popen([sys.executable, "-c", r"""
import os, sys, time
names = sys.argv[1:]
end = time.monotonic() + float(os.environ["RACE_SECONDS"])
i = 0
while time.monotonic() < end:
    with open(names[i % len(names)], "ab") as f:
        f.write(b"line %d\n" % i)
    i += 1
print(i)
"""] + names, cwd=tree, env=place.env, stdout=subprocess.PIPE)
        said = b""
        while appender.poll() is None:
            # Every run changes the lines appended since the one before, so every run renames.
            said += run(program, ["--find", "line", "--replace", "Line", "-r", "-i", "--no-ignore"], tree,
                        place.env).stderr
        count = int(appender.communicate()[0])
        kept = {line[1:] for n in os.listdir(tree) for line in read(os.path.join(tree, n)).split(b"\n")}
        # A line the appender wrote to the old file after its text was kept beside it is lost
        # with a word: the message names the file.
        missing = [i for i in range(count) if b"ine %d" % i not in kept and
                   b"'%s' changed while it was replaced" % names[i % len(names)].encode() not in said]
        if missing:
            problems.append(f"{len(missing)} of {count} appended lines lost, e.g. {missing[:5]}; said {said[-300:]!r}")
        for n in os.listdir(tree):
            if ".tarnwick-old" in n and n.split(".tarnwick-old")[0].encode() not in said:
                problems.append(f"{n} kept without a message")
    finally:
        place.close()
    return {"appending_writer_loses_lines": problems}


def check_writer_still_holding_the_old_file(program):
    """A program that keeps FILE open for appending across -i: FILE is replaced, and the run says
    that what the program writes now goes to the old text, exit 1; one that lets go in time is
    waited for, and its last line is kept."""
    place = Place()
    problems = []
    try:
        path = os.path.join(place.top, "log.txt")
        write(path, b"a first line\n")
        with open(path, "ab") as held:
            result = run(program, EDIT + ["-i", "log.txt"], place.top, place.env)
        if result.returncode != 1 or b"'log.txt' is replaced, but another program still holds" not in result.stderr:
            problems.append(f"held open: exit {result.returncode} {result.stderr!r}")
        if read(path) != b"A first line\n":
            problems.append(f"held open: log.txt holds {read(path)!r}")
        # A writer that opened the file before the rename and writes after it, then closes; with
        # two FILEs the old files are looked at last once both are done.
        write(path, b"a first line\n")
        write(os.path.join(place.top, "other.txt"), b"a line\n")
        writer = subprocess.Popen([sys.executable, "-c", "import sys, time\nf = open(sys.argv[1], 'ab')\n"
                                   "print(flush=True)\ntime.sleep(0.2)\nf.write(b'late line\\n')\nf.close()", path],
                                  stdout=subprocess.PIPE)
        writer.stdout.readline()
        result = run(program, EDIT + ["-i", "log.txt", "other.txt"], place.top, place.env)
        writer.wait(timeout=TIMEOUT)
        kept = b"".join(read(os.path.join(place.top, n)) for n in os.listdir(place.top) if n.startswith("log.txt"))
        if b"late line" not in kept or b"'log.txt' changed while it was replaced" not in result.stderr:
            problems.append(f"late writer: exit {result.returncode} {result.stderr!r}, files {os.listdir(place.top)}")
    finally:
        place.close()
    return {"writer_still_holding_the_old_file": problems}


def check_single_signal_ignored_while_waiting(program):
    """One SIGINT ends a run that waits for a FIFO's writer (INPUT, --replace-file) or for a
    standard input that sends nothing: status 130, nothing made."""
    place = Place()
    found = {}
    try:
        fifo = os.path.join(place.top, "fifo")
        os.mkfifo(fifo)
        write(os.path.join(place.top, "in.txt"), b"a\n")
        rows = [("fifo_input", EDIT + ["fifo", "out.txt"], subprocess.DEVNULL),
                ("fifo_replace_file", ["--find", "a", "--replace-file", "fifo", "in.txt", "out.txt"],
                 subprocess.DEVNULL),
                ("stalled_standard_input", EDIT + ["-", "out.txt"], subprocess.PIPE)]
        for row, args, stdin in rows:
            process = subprocess.Popen([program] + args, cwd=place.top, env=place.env, stdin=stdin,
                                       stderr=subprocess.PIPE)
            time.sleep(0.3)
            process.send_signal(signal.SIGINT)
            problems = []
            try:
                stderr = process.communicate(timeout=5)[1]
                if process.returncode != 130 or stderr != b"tarnwick-cli: interrupted\n":
                    problems.append(f"exit {process.returncode} {stderr!r}")
            except subprocess.TimeoutExpired:
                process.kill()
                process.communicate()
                problems.append("a single SIGINT did not end the run")
            if os.path.exists(os.path.join(place.top, "out.txt")):
                problems.append("out.txt was made")
            found[f"single_signal_ignored_while_waiting_{row}"] = problems
    finally:
        place.close()
    return found


def check_walked_file_swapped_for_a_fifo(program):
    """A walked file swapped for a FIFO after the walk: -r -o and -r --diff end, never hang."""
    place = Place(sticky=False)
    problems = []
    try:
        tree = os.path.join(place.shared, "tree")
        os.mkdir(tree)
        os.chmod(tree, 0o777)
        for i in range(30):
            write(os.path.join(tree, f"f{i:02}.txt"), b"a line\n")
        chown_tree(tree)
        out = place.mkdir("out")
        attacker = place.racer("fifo", "tree/f00.txt") if is_root() else None
        end = time.monotonic() + RACE_SECONDS
        while time.monotonic() < end:
            for args in (EDIT + ["-r", "-o", out, "--no-ignore"], EDIT + ["-r", "--diff", "--no-ignore"]):
                try:
                    run(program, args, tree, place.env, timeout=10)
                except subprocess.TimeoutExpired:
                    problems.append(f"{args[-3:]} hung")
            if attacker is None:
                # Without another user the swap is done here, between the runs.
                os.rename(os.path.join(tree, "f00.txt"), os.path.join(tree, "keep"))
                os.mkfifo(os.path.join(tree, "f00.txt"))
                try:
                    run(program, EDIT + ["-o", out, os.path.join(tree, "f00.txt")], tree, place.env, timeout=1)
                except subprocess.TimeoutExpired:
                    pass  # a FIFO named as INPUT waits for its writer, as cat does
                os.unlink(os.path.join(tree, "f00.txt"))
                os.rename(os.path.join(tree, "keep"), os.path.join(tree, "f00.txt"))
        if attacker is not None:
            attacker.kill()
            attacker.wait()
    finally:
        place.close()
    return {"walked_file_swapped_for_a_fifo": problems}


def check_interrupted_status_although_replaced(program):
    """A SIGINT delivered at each sync of -i (strace injects it): status 130 exactly when FILE is
    left as it was, 0 when it was replaced."""
    if shutil.which("strace") is None:
        return {"interrupted_status_although_replaced": ["strace is missing (tools/setup.sh installs it)"]}
    place = Place()
    problems = []
    try:
        path = os.path.join(place.top, "f.txt")
        for when in (1, 2):
            write(path, b"a line\n")
            env = dict(place.env, ASAN_OPTIONS="detect_leaks=0")
            result = subprocess.run(["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync",
                                     "-e", f"inject=fsync:signal=INT:when={when}", program] + EDIT + ["-i", path],
                                    env=env, capture_output=True, timeout=TIMEOUT)
            replaced = read(path) == b"A line\n"
            if (result.returncode == 130) == replaced or result.returncode not in (0, 130):
                problems.append(f"signal at sync {when}: exit {result.returncode}, replaced {replaced}, "
                                f"{result.stderr!r}")
    finally:
        place.close()
    return {"interrupted_status_although_replaced": problems}


def check_second_run_edits_backups(program):
    """A second -r -i.bak leaves the first run's backups alone."""
    place = Place()
    problems = []
    try:
        tree = place.mkdir("tree")
        write(os.path.join(tree, "a.txt"), b"a line\n")
        for expected in (b"A line\n", b"A line\n"):
            result = run(program, ["--find", "a", "--replace", "A", "-r", "-i.bak", "--no-ignore"], tree, place.env)
            if result.returncode != 0:
                problems.append(f"exit {result.returncode} {result.stderr!r}")
        if read(os.path.join(tree, "a.txt.bak")) != b"a line\n":
            problems.append(f"a.txt.bak is {read(os.path.join(tree, 'a.txt.bak'))!r}")
        if sorted(os.listdir(tree)) != ["a.txt", "a.txt.bak"]:
            problems.append(f"files {sorted(os.listdir(tree))}")
    finally:
        place.close()
    return {"second_run_edits_backups": problems}


def check_backup_name_already_a_hard_link(program):
    """FILE.bak already a second name of FILE: exit 0, the backup holds the original, nothing left."""
    place = Place()
    problems = []
    try:
        path = os.path.join(place.top, "a.txt")
        write(path, b"a line\n")
        os.link(path, path + ".bak")
        result = run(program, EDIT + ["-i.bak", path], place.top, place.env)
        if result.returncode != 0 or read(path) != b"A line\n" or read(path + ".bak") != b"a line\n":
            problems.append(f"exit {result.returncode} {result.stderr!r}, {read(path)!r} {read(path + '.bak')!r}")
        problems += [f"left behind: {p}" for p in leftovers(place.top)]
    finally:
        place.close()
    return {"backup_name_already_a_hard_link": problems}


def check_second_interrupt_with_many_jobs(program):
    """Two SIGINTs into -r -i -j 200: no temporary file is left, however many jobs were writing."""
    place = Place()
    problems = []
    try:
        tree = place.mkdir("tree")
        data = b"a line to edit " * 20000 + b"\n"
        for i in range(300):
            write(os.path.join(tree, f"f{i:03}.txt"), data)
        process = subprocess.Popen([program] + EDIT + ["--block-size", "1", "-r", "-i", "-j", "200",
                                                       "--no-ignore", "--no-sync"],
                                   cwd=tree, env=place.env, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and len(leftovers(tree)) < 150 and process.poll() is None:
            time.sleep(0.01)
        # The second soon after, while the jobs still stop and remove their temporary files.
        process.send_signal(signal.SIGINT)
        time.sleep(0.002)
        process.send_signal(signal.SIGINT)
        process.wait(timeout=TIMEOUT)
        problems += [f"left behind: {len(leftovers(tree))} files"] if leftovers(tree) else []
        whole = (data, data.replace(b"a", b"A", 1))  # the first match of each line
        torn = [n for n in os.listdir(tree) if read(os.path.join(tree, n)) not in whole]
        problems += [f"torn: {torn[:5]}"] if torn else []
    finally:
        place.close()
    return {"second_interrupt_with_many_jobs": problems}


def check_dangling_output_link_written_directly(program):
    """OUTPUT a dangling link: a run that stops with a message makes nothing at the link's target;
    one that ends well makes it in one step, and the link stays a link."""
    place = Place()
    problems = []
    try:
        write(os.path.join(place.top, "in.txt"), b"a\n" * 1000)
        write(os.path.join(place.top, "short.txt"), b"r\n")
        os.symlink("target.txt", os.path.join(place.top, "out.txt"))
        result = run(program, ["--find", "a", "--replace-file", "short.txt", "--block-size", "128", "in.txt",
                               "out.txt"], place.top, place.env)
        if result.returncode == 0 or os.path.exists(os.path.join(place.top, "target.txt")):
            problems.append(f"failed run: exit {result.returncode}, target made: "
                            f"{os.path.exists(os.path.join(place.top, 'target.txt'))}")
        result = run(program, EDIT + ["in.txt", "out.txt"], place.top, place.env)
        if result.returncode != 0 or read(os.path.join(place.top, "target.txt")) != b"A\n" * 1000 or \
                not os.path.islink(os.path.join(place.top, "out.txt")):
            problems.append(f"good run: exit {result.returncode} {result.stderr!r}")
        problems += [f"left behind: {p}" for p in leftovers(place.top)]
    finally:
        place.close()
    return {"dangling_output_link_written_directly": problems}


def check_proc_file_read_as_empty(program):
    """A /proc file (size 0, text inside) gives what a regular copy of it gives."""
    place = Place()
    problems = []
    try:
        copy = os.path.join(place.top, "copy.txt")
        write(copy, read("/proc/version"))
        args = ["--find", "Linux", "--replace", "LINUX", "--must-match"]
        from_proc = run(program, args + ["/proc/version", "-"], place.top, place.env)
        from_copy = run(program, args + [copy, "-"], place.top, place.env)
        if (from_proc.returncode, from_proc.stdout) != (from_copy.returncode, from_copy.stdout) or \
                not from_proc.stdout:
            problems.append(f"/proc: {from_proc.returncode} {from_proc.stdout!r}, "
                            f"copy: {from_copy.returncode} {from_copy.stdout!r}")
    finally:
        place.close()
    return {"proc_file_read_as_empty": problems}


def make_deep_tree(top, depth, part):
    """Folders `part` deep `depth` times below top, made by descriptor (no path can name the
    deepest); a.txt at the bottom and in the middle. Gives the folder descriptors' names."""
    fd = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
    chain = [fd]
    for level in range(depth):
        os.mkdir(part, dir_fd=fd)
        fd = os.open(part, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        chain.append(fd)
        if level in (depth // 2, depth - 1):
            f = os.open("a.txt", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
            os.write(f, b"a deep line\n")
            os.close(f)
    return chain


def read_at(fd, name):
    f = os.open(name, os.O_RDONLY, dir_fd=fd)
    try:
        return os.read(f, 1 << 20)
    finally:
        os.close(f)


def check_tree_deeper_than_path_max(program):
    """A tree whose deepest path is past PATH_MAX: -r -l names both files, -r --diff shows them,
    -r -i edits them, -r -o DIR writes both results, all by walking folder by folder."""
    place = Place()
    problems = []
    chain = []
    try:
        tree = place.mkdir("tree")
        depth, part = 25, "d" * 200  # 25 * 201 bytes: past 4096
        chain = make_deep_tree(tree, depth, part)
        middle, bottom = chain[depth // 2 + 1], chain[depth]
        listed = run(program, EDIT + ["-r", "-l", "--no-ignore"], tree, place.env)
        if listed.returncode != 0 or listed.stdout.count(b"a.txt\n") != 2:
            problems.append(f"--list: exit {listed.returncode} {listed.stdout.count(b'a.txt')} {listed.stderr[:200]!r}")
        diff = run(program, EDIT + ["-r", "--diff", "--no-ignore"], tree, place.env)
        if diff.returncode != 0 or diff.stdout.count(b"+A deep line") != 2:
            problems.append(f"--diff: exit {diff.returncode} {diff.stderr[:200]!r}")
        out = place.mkdir("out")
        copied = run(program, EDIT + ["-r", "-o", out, "--no-ignore"], tree, place.env)
        if copied.returncode != 0:
            problems.append(f"-o: exit {copied.returncode} {copied.stderr[:200]!r}")
        else:
            out_chain = make_chain(out, depth, part)
            if read_at(out_chain[depth], "a.txt") != b"A deep line\n":
                problems.append("-o: the deepest result is wrong")
            for fd in out_chain:
                os.close(fd)
        edited = run(program, EDIT + ["-r", "-i", "--no-ignore"], tree, place.env)
        if edited.returncode != 0 or read_at(middle, "a.txt") != b"A deep line\n" or \
                read_at(bottom, "a.txt") != b"A deep line\n":
            problems.append(f"-i: exit {edited.returncode} {edited.stderr[:200]!r}")
    finally:
        for fd in chain:
            os.close(fd)
        # shutil.rmtree walks by descriptor too.
        place.close()
    return {"tree_deeper_than_path_max": problems}


def make_chain(top, depth, part):
    fd = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
    chain = [fd]
    for _ in range(depth):
        fd = os.open(part, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        chain.append(fd)
    return chain


def check_names_of_260_bytes_and_more(program):
    """Relative names of 260 to 1,000 bytes in every role: INPUT, OUTPUT, FILE, --replace-file."""
    place = Place()
    found = {}
    try:
        folder = os.path.join(place.top, "n")
        for length in (260, 600, 1000):
            rel = "/".join(["p" * 99] * (length // 100 - 1))
            rel = rel + "/" + "f" * (length - len(rel) - 1)
            os.makedirs(os.path.join(folder, os.path.dirname(rel)), exist_ok=True)
            source = os.path.join(folder, rel)
            write(source, b"a line\n")
            write(source + ".r", b"R\n")
            problems = []
            for args, name, expected in ((EDIT + [rel, rel + ".out"], rel + ".out", b"A line\n"),
                                         (["--find", "a", "--replace-file", rel + ".r", rel, rel + ".out2"],
                                          rel + ".out2", b"R line\n"),
                                         (EDIT + ["-i", rel], rel, b"A line\n")):
                result = run(program, args, folder, place.env)
                got = read(os.path.join(folder, name)) if os.path.exists(os.path.join(folder, name)) else None
                if result.returncode != 0 or got != expected:
                    problems.append(f"{args[2:4]}: exit {result.returncode} {result.stderr[:160]!r} {got!r}")
            found[f"names_of_{length}_bytes"] = problems
    finally:
        place.close()
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--only", help="run only the checks whose name contains this")
    options = parser.parse_args()
    program = os.path.abspath(options.program)
    results = {}
    for check in (check_output_dir_follows_planted_links, check_walked_folder_swapped_for_a_link,
                  check_names_exchanged_in_a_loop, check_named_link_followed_by_hand,
                  check_two_runs_on_one_file_lose_an_edit, check_second_run_waits_for_a_held_file,
                  check_appending_writer_loses_lines, check_writer_still_holding_the_old_file,
                  check_single_signal_ignored_while_waiting, check_walked_file_swapped_for_a_fifo,
                  check_interrupted_status_although_replaced, check_second_run_edits_backups,
                  check_backup_name_already_a_hard_link, check_second_interrupt_with_many_jobs,
                  check_dangling_output_link_written_directly, check_proc_file_read_as_empty,
                  check_tree_deeper_than_path_max, check_names_of_260_bytes_and_more):
        if options.only and options.only not in check.__name__:
            continue
        started = time.monotonic()
        results.update(check(program))
        print(f"{check.__name__}: {time.monotonic() - started:.1f} s", flush=True)
    return report(results)


if __name__ == "__main__":
    sys.exit(main())

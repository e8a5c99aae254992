#!/usr/bin/env python3
"""git's ignore rules without git: which files tarnwick-cli -r takes, against git itself.

Each seeded case makes a small work tree with awkward names, random .gitignore files at several
depths, info/exclude, the user's excludes file (in its default place or named by
core.excludesFile), sometimes core.ignoreCase, and some files tracked (git add -f, some only
intended, the index written as version 2, 3 or 4). The program runs with no git on its PATH.
Checked: with the index moved away, the files it takes are those `git check-ignore --no-index`
does not ignore, and those `git ls-files -o --exclude-standard` lists; with the index, those
`git ls-files -co --exclude-standard` lists, and without --hidden the same less the untracked
hidden ones. Then named cases: hidden tracked files, a tracked file in an ignored folder, a walk
from a subfolder, a linked work tree, a split index.

    ignore_check.py --program build/native/cli/tarnwick-cli [--cases N] [--seed S]
"""

import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile

from cli_cases import report

TIMEOUT = 60
# Every file holds an "a", so -l names every file taken; the ignore files hold patterns and are
# left out on both sides.
LIST = ["--find", "a", "--replace", "b", "-r", "-l0", "--binary", "--exclude", ".gitignore"]
NAMES = ["a", "b", "A", "ab", "a.txt", "b.log", "B.LOG", ".h", "x y", "c.md", "dir", "[a]", "#x", "!y",
         "a b", "s*", "q?", "1", "a\\b", "abc", ".cfg", "lib", "Lib", "build", "doc.md"]


class Case:
    """A folder of its own: the tree, HOME, the config folder and TMPDIR, and the two environments."""

    def __init__(self, top):
        self.top = top
        self.tree = os.path.join(top, "tree")
        self.home = os.path.join(top, "home")
        empty_bin = os.path.join(top, "bin")
        for folder in (self.tree, self.home, empty_bin, os.path.join(top, "tmp")):
            os.makedirs(folder, exist_ok=True)
        base = {"HOME": self.home, "TMPDIR": os.path.join(top, "tmp"), "GIT_CONFIG_NOSYSTEM": "1",
                "LC_ALL": "C", "GIT_AUTHOR_NAME": "t", "GIT_AUTHOR_EMAIL": "t@t", "GIT_COMMITTER_NAME": "t",
                "GIT_COMMITTER_EMAIL": "t@t"}
        self.git_env = dict(base, PATH=os.environ["PATH"])
        self.bare_env = dict(base, PATH=empty_bin)  # no git to be found

    def git(self, *args, cwd=None, check=True):
        return subprocess.run(["git", *args], cwd=cwd or self.tree, env=self.git_env, capture_output=True,
                              check=check, timeout=TIMEOUT)

    def write(self, name, data):
        path = os.path.join(self.tree, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)


def listed(result):
    return sorted(n.decode("latin-1") for n in result.stdout.split(b"\0") if n)


def run_program(program, case, extra=(), cwd=None):
    return subprocess.run([program] + LIST + list(extra), cwd=cwd or case.tree, env=case.bare_env,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)


def mutate(rng, name):
    """A pattern part made from a name: wildcards, classes, escapes and case put in."""
    out = ""
    for c in name:
        roll = rng.random()
        if roll < 0.12:
            out += "?"
        elif roll < 0.2:
            out += "*"
        elif roll < 0.25:
            out += rng.choice(["[a-c]", "[!a]", "[^b]", "[]a]", "[[:alpha:]]", "[[:digit:].]", "[A-Z]", "[a"])
        elif roll < 0.3:
            out += "\\" + c
        elif roll < 0.35:
            out += c.swapcase()
        elif c in "*?[\\" and roll < 0.6:
            out += "\\" + c
        else:
            out += c
    return out or "*"


def random_pattern(rng, parts):
    roll = rng.random()
    if roll < 0.04:
        return rng.choice(["", "#comment", "   ", "\\#x", "\\!y", "!", "/", "**", "*", "**/", "/**", "a\\"])
    count = rng.choice([1, 1, 1, 2, 2, 3])
    pieces = []
    for _ in range(count):
        r = rng.random()
        pieces.append("**" if r < 0.15 else "*" if r < 0.2 else mutate(rng, rng.choice(parts)))
    pattern = "/".join(pieces)
    if rng.random() < 0.25:
        pattern = "/" + pattern
    if rng.random() < 0.2:
        pattern += "/"
    if rng.random() < 0.05:
        pattern += rng.choice(["  ", "\\ ", " \\ ", "\t"])
    if rng.random() < 0.25:
        pattern = "!" + pattern
    return pattern


def random_tree(rng, case, names):
    """Files (each holding an "a") and folders; gives the files' paths and the folders'."""
    files, folders = [], [""]
    def fill(folder, depth):
        for name in rng.sample(names, rng.randint(1, 4)):
            files.append(folder + name)
        if depth < 3:
            for name in rng.sample(names, rng.randint(0, 2 if depth else 3)):
                if folder + name in files:
                    continue
                folders.append(folder + name + "/")
                fill(folder + name + "/", depth + 1)
    fill("", 0)
    for name in files:
        case.write(name, "a\n")
    return files, folders


def ignore_text(rng, parts):
    lines = [random_pattern(rng, parts) for _ in range(rng.randint(1, 6))]
    ending = rng.choice(["\n", "\r\n"])
    text = ending.join(lines) + (ending if rng.random() < 0.8 else "")
    return ("\ufeff" if rng.random() < 0.05 else "") + text


def random_case(rng, case):
    case.git("init", "-q", ".")
    fold = rng.random() < 0.2
    # Folding, git takes "lib/x" for a tracked "Lib/x": no two names differ in case alone then,
    # as none can on the file systems that fold.
    names = [n for n in NAMES if not fold or n.lower() == n or n.lower() not in NAMES]
    files, folders = random_tree(rng, case, names)
    parts = sorted({p for f in files for p in f.split("/")})
    for folder in folders:
        if rng.random() < (0.8 if folder == "" else 0.35):
            case.write(folder + ".gitignore", ignore_text(rng, parts))
    if rng.random() < 0.5:
        case.write(".git/info/exclude", ignore_text(rng, parts))
    roll = rng.random()
    if roll < 0.3:
        path = os.path.join(case.home, ".config", "git", "ignore")
    elif roll < 0.5:
        path = os.path.join(case.home, "my ignores")
        with open(os.path.join(case.home, ".gitconfig"), "w") as f:
            f.write('[core]\n\texcludesFile = "~/my ignores"  ; the user\'s own\n')
    elif roll < 0.6:
        path = os.path.join(case.home, "from xdg")
        os.makedirs(os.path.join(case.home, ".config", "git"), exist_ok=True)
        with open(os.path.join(case.home, ".config", "git", "config"), "w") as f:
            f.write("[Core]\n\tExcludesFile = ~/from\\\n xdg\n")
    elif roll < 0.65:
        path = os.path.join(case.home, "included")
        with open(os.path.join(case.home, ".gitconfig"), "w") as f:
            f.write("[include]\n\tpath = more.cfg\n")
        with open(os.path.join(case.home, "more.cfg"), "w") as f:
            f.write("[core]\n\texcludesfile = ~/included\n")
    else:
        path = None
    if path:
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", newline="") as f:
            f.write(ignore_text(rng, parts))
    if fold:
        case.git("config", "core.ignoreCase", "true")
    tracked = [f for f in files if rng.random() < 0.3]
    if tracked:
        case.git("add", "-f", "--", *tracked)
    intended = [f for f in files if f not in tracked and rng.random() < 0.1]
    if intended:
        case.git("add", "-f", "-N", "--", *intended)
    if tracked or intended:
        case.git("update-index", "--index-version", str(rng.choice([2, 3, 4])))
    return files, folders


def git_names(case, *args):
    out = case.git("ls-files", "-z", *args).stdout
    names = (n.decode("latin-1") for n in out.split(b"\0") if n)
    return sorted(n for n in names if n.rsplit("/", 1)[-1] != ".gitignore")


def check_ignored(case, paths):
    """The paths git check-ignore --no-index calls ignored (as if nothing were tracked)."""
    given = b"".join(p.encode("latin-1") + b"\0" for p in paths)
    result = subprocess.run(["git", "check-ignore", "--no-index", "--stdin", "-z"], cwd=case.tree,
                            env=case.git_env, input=given, capture_output=True, timeout=TIMEOUT)
    if result.returncode not in (0, 1):
        raise RuntimeError(f"git check-ignore: {result.stderr!r}")
    return {n.decode("latin-1") for n in result.stdout.split(b"\0") if n}


def hidden(name):
    return any(part.startswith(".") for part in name.split("/"))


def describe(case):
    """The ignore files of a case, for a failure's report."""
    lines = []
    for root, dirs, names in os.walk(case.tree):
        dirs[:] = [d for d in dirs if d != ".git"]
        for name in names:
            if name == ".gitignore":
                with open(os.path.join(root, name), "rb") as f:
                    lines.append(f"{os.path.relpath(os.path.join(root, name), case.tree)}: {f.read()!r}")
    for path in (os.path.join(case.tree, ".git", "info", "exclude"), os.path.join(case.home, ".config", "git", "ignore"),
                 os.path.join(case.home, "my ignores"), os.path.join(case.tree, ".git", "config")):
        if os.path.exists(path):
            with open(path, "rb") as f:
                lines.append(f"{path}: {f.read()!r}")
    return "\n      ".join(lines)


def compare(what, got, expected):
    if got == expected:
        return []
    missing = sorted(set(expected) - set(got))
    extra = sorted(set(got) - set(expected))
    return [f"{what}: missing {missing}, extra {extra}"]


def check_random(program, count, seed):
    found = {}
    for number in range(count):
        rng = random.Random(seed * 100003 + number)
        problems = []
        with tempfile.TemporaryDirectory(prefix="tarnwick-ignore-") as top:
            case = Case(top)
            files, folders = random_case(rng, case)
            index = os.path.join(case.tree, ".git", "index")
            if os.path.exists(index):
                os.rename(index, index + ".away")
            all_files = sorted(f for f in git_names(case, "-o") if not f.endswith("/"))
            ignored = check_ignored(case, all_files + [f.rstrip("/") for f in folders if f])
            untracked = sorted(f for f in all_files if f not in ignored)
            result = run_program(program, case, ["--hidden"])
            if result.returncode != 0 or result.stderr:
                problems.append(f"exit {result.returncode} {result.stderr!r}")
            # Folding case, git's two answers can differ (a path check-ignore keeps that ls-files
            # leaves out): each is then taken as right, and ls-files rules the walk below.
            by_listing = git_names(case, "-o", "--exclude-standard")
            moot = set(untracked) ^ set(by_listing)
            problems += compare("untracked against git check-ignore", [f for f in listed(result) if f not in moot],
                                [f for f in untracked if f not in moot])
            problems += compare("untracked against git ls-files -o", listed(result), by_listing)
            if os.path.exists(index + ".away"):
                os.rename(index + ".away", index)
            tracked = set(git_names(case, "-c"))
            seen = [f for f in git_names(case, "-co", "--exclude-standard") if not f.endswith("/")]
            problems += compare("with --hidden against git ls-files -co", listed(run_program(program, case,
                                                                                             ["--hidden"])), seen)
            problems += compare("without --hidden", listed(run_program(program, case)),
                                sorted(f for f in seen if f in tracked or not hidden(f)))
            if problems:
                problems.append("ignore files:\n      " + describe(case))
        found[f"random_tree_{number:03}"] = problems
    return found


def named_case(check):
    with tempfile.TemporaryDirectory(prefix="tarnwick-ignore-") as top:
        case = Case(top)
        case.git("init", "-q", ".")
        return check(case)


def hidden_tracked_files_taken(program, case):
    for name in (".github/workflows/ci.yml", ".circleci/config.yml", ".env.sample", "src/.keep", "src/a.c",
                 ".untracked", ".cache/x"):
        case.write(name, "a\n")
    case.write(".gitignore", "*.log\n")
    case.git("add", ".github", ".circleci", ".env.sample", "src", ".gitignore")
    case.write(".github/new.yml", "a\n")  # untracked in a hidden folder: hidden
    got = listed(run_program(program, case))
    return compare("-r", got, [".circleci/config.yml", ".env.sample", ".github/workflows/ci.yml", "src/.keep",
                               "src/a.c"])


def tracked_file_in_ignored_folder_taken(program, case):
    for name in ("build/kept.txt", "build/new.txt", "logs/a.log", "logs/b.log", "top.txt"):
        case.write(name, "a\n")
    case.write(".gitignore", "build/\n*.log\n")
    case.git("add", "-f", "build/kept.txt", "logs/a.log")
    got = listed(run_program(program, case, ["--no-ignore"])), listed(run_program(program, case))
    return compare("--no-ignore", got[0], ["build/kept.txt", "build/new.txt", "logs/a.log", "logs/b.log", "top.txt"]) + \
        compare("-r", got[1], ["build/kept.txt", "logs/a.log", "top.txt"])


def walk_from_subfolder_keeps_rules_above(program, case):
    for name in ("a/b/x.tmp", "a/b/y.txt", "a/b/c/z.txt", "a/skip/w.txt", "a/b/keep.tmp"):
        case.write(name, "a\n")
    case.write(".gitignore", "*.tmp\n/a/skip/\n!keep.tmp\n")
    case.write("a/.gitignore", "c/\n")
    case.git("add", "-f", "a/b/c/z.txt")
    problems = compare("in a/b", listed(run_program(program, case, cwd=os.path.join(case.tree, "a", "b"))),
                       ["c/z.txt", "keep.tmp", "y.txt"])
    problems += compare("-r a/skip", listed(run_program(program, case, ["a/skip"])), [])
    return problems + compare("-r a", listed(run_program(program, case, ["a"])),
                              ["a/b/c/z.txt", "a/b/keep.tmp", "a/b/y.txt"])


def linked_work_tree_reads_the_shared_rules(program, case):
    case.write("a.txt", "a\n")
    case.write("b.skip", "a\n")
    case.write(".hidden.txt", "a\n")
    case.git("add", "a.txt", ".hidden.txt")
    case.git("commit", "-q", "-m", "one")
    case.write(".git/info/exclude", "*.skip\n")
    other = os.path.join(case.top, "other")
    case.git("worktree", "add", "-q", other)
    for name in ("c.skip", "d.txt"):
        with open(os.path.join(other, name), "w") as f:
            f.write("a\n")
    return compare("in the linked work tree", listed(run_program(program, case, cwd=other)),
                   [".hidden.txt", "a.txt", "d.txt"])


def split_index_asks_git(program, case):
    for name in (".tracked", "a.txt", ".untracked"):
        case.write(name, "a\n")
    case.git("update-index", "--split-index")
    case.git("add", ".tracked", "a.txt")
    with_git = subprocess.run([program] + LIST, cwd=case.tree, env=case.git_env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=TIMEOUT)
    problems = compare("with git", listed(with_git), [".tracked", "a.txt"])
    without = run_program(program, case)
    problems += compare("without git", listed(without), ["a.txt"])
    if b"the files git tracks here are not known" not in without.stderr:
        problems.append(f"without git, stderr {without.stderr!r}")
    return problems


def ignore_rules_hold_in_a_tree_of_another_user(program, case):
    """git refuses a work tree another user owns ("dubious ownership"), which once left root's -r
    without any ignore rule: the ignored files were edited."""
    if os.geteuid() != 0:
        return []  # only root can give the tree to another user; said by the name of the case
    for name in ("x.log", "y.txt", ".hidden.txt"):
        case.write(name, "a\n")
    case.write(".gitignore", "*.log\n")
    case.git("add", ".hidden.txt")
    for root, dirs, files in os.walk(case.tree):
        for name in dirs + files + ["."]:
            os.chown(os.path.join(root, name), 65534, 65534, follow_symlinks=False)
    with_git = subprocess.run([program] + LIST, cwd=case.tree, env=case.git_env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=TIMEOUT)
    return compare("as root, git on PATH", listed(with_git), [".hidden.txt", "y.txt"])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--cases", type=int, default=150)
    parser.add_argument("--seed", type=int, default=19)
    options = parser.parse_args()
    program = os.path.abspath(options.program)
    if shutil.which("git") is None:
        print("git is missing (tools/setup.sh installs it)")
        return 1
    results = check_random(program, options.cases, options.seed)
    for check in (hidden_tracked_files_taken, tracked_file_in_ignored_folder_taken,
                  walk_from_subfolder_keeps_rules_above, linked_work_tree_reads_the_shared_rules,
                  split_index_asks_git, ignore_rules_hold_in_a_tree_of_another_user):
        results[check.__name__] = named_case(lambda case: check(program, case))
    return report(results)


if __name__ == "__main__":
    sys.exit(main())

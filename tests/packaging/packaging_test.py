#!/usr/bin/env python3
"""What a user gets from the install rules and the packages, checked on the real build tree.

Native tree: `cmake --install` into a temporary prefix and the installed program run on a sample;
the man page read by man with its warnings on; the completion scripts loaded in their shells and
asked for completions; the .deb's fields, file list and lintian's verdict. Windows tree: the zip's
contents, stripped programs, both started under Wine. Each group is one ctest test.

    packaging_test.py --group install|manual|completions|deb --build build/native --source .
    packaging_test.py --group zip --build build/win32 --source . --wine-run tools/wine-run.sh
"""

import argparse
import glob
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

TIMEOUT = 120


class Failure(Exception):
    """A check that does not hold; the message says what was wanted and what was found."""


def check(condition, message):
    if not condition:
        raise Failure(message)


def check_equal(actual, expected, what):
    check(actual == expected, f"{what}:\n  expected {expected!r}\n  actual   {actual!r}")


def run(args, **kwargs):
    kwargs.setdefault("stdin", subprocess.DEVNULL)
    return subprocess.run(args, capture_output=True, text=True, timeout=TIMEOUT, **kwargs)


def run_ok(args, **kwargs):
    result = run(args, **kwargs)
    if result.returncode != 0:
        raise Failure(f"{' '.join(args)} exited {result.returncode}:\n{result.stdout}{result.stderr}")
    return result


def help_options(program, runner=()):
    """The long and one-letter options that --help lists, and each long one's value text."""
    text = run_ok([*runner, program, "--help"]).stdout
    options = {}
    for line in text.splitlines():
        found = re.match(r"^\s*(?:-(\w), )?--([a-z][a-z0-9-]*)(?:\[=| )?(\S*?)\]?\s{2,}\S", line)
        if found:
            letter, name, value = found.groups()
            options[name] = (letter, value)
    check(len(options) > 0 and "help" in options, f"no options found in --help:\n{text}")
    return options


def sample_expected(source, find, replace):
    """The default layout by hand: the first match in each line replaced, every other byte kept."""
    with open(os.path.join(source, "samples", "input.txt"), "rb") as sample:
        lines = sample.read().split(b"\n")
    return b"\n".join(line.replace(find, replace, 1) for line in lines)


def check_sample_run(program, source, folder, runner=()):
    # Names relative to the folder, which the Windows program reads the same way.
    shutil.copy(os.path.join(source, "samples", "input.txt"), os.path.join(folder, "sample.txt"))
    run_ok([*runner, program, "--find", "[name]", "--replace", "Ada", "sample.txt", "sample-out.txt"], cwd=folder)
    with open(os.path.join(folder, "sample-out.txt"), "rb") as written:
        check_equal(written.read(), sample_expected(source, b"[name]", b"Ada"), f"{os.path.basename(program)}'s output")


def files_under(root):
    found = set()
    for folder, _, names in os.walk(root):
        for name in names:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


# Where each piece lands, relative to the prefix.
INSTALLED = {
    "bin/tarnwick-cli",
    "share/man/man1/tarnwick-cli.1.gz",
    "share/bash-completion/completions/tarnwick-cli",
    "share/zsh/site-functions/_tarnwick-cli",
    "share/fish/vendor_completions.d/tarnwick-cli.fish",
    "share/doc/tarnwick-cli/README.md",
    "share/doc/tarnwick-cli/LICENSE",
}
# The .deb puts the zsh script where Debian's zsh looks, and the licence where Debian wants it.
PACKAGED = (INSTALLED - {"share/zsh/site-functions/_tarnwick-cli", "share/doc/tarnwick-cli/LICENSE"}) | {
    "share/zsh/vendor-completions/_tarnwick-cli",
    "share/doc/tarnwick-cli/copyright",
    "share/doc/tarnwick-cli/changelog.gz",
}


def group_install(options, work):
    prefix = os.path.join(work, "prefix with space")
    run_ok(["cmake", "--install", options.build, "--prefix", prefix])
    check_equal(sorted(files_under(prefix)), sorted(INSTALLED), "files installed")
    program = os.path.join(prefix, "bin", "tarnwick-cli")
    check(os.access(program, os.X_OK), "the installed program is not executable")
    check_equal(run_ok([program, "--version"]).stdout, f"tarnwick-cli {options.version}\n", "--version")
    check_sample_run(program, options.source, work)
    # A man path pointing at the prefix finds the page by name.
    shown = run_ok(["man", "--warnings", "-M", os.path.join(prefix, "share", "man"), "tarnwick-cli"],
                   env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8", MAN_KEEP_FORMATTING="0"))
    check("--find TEXT" in shown.stdout, "man -M PREFIX/share/man tarnwick-cli does not show the options")
    check_equal(shown.stderr, "", "man's warnings for the installed page")
    # The shells find the scripts where they were put: bash-completion's loader through
    # XDG_DATA_DIRS, zsh's compinit through fpath.
    share = os.path.join(prefix, "share")
    loaded = run_ok(["bash", "--norc", "--noprofile", "-c", "source /usr/share/bash-completion/bash_completion; "
                     "_completion_loader tarnwick-cli; complete -p tarnwick-cli"],
                    env=dict(os.environ, XDG_DATA_DIRS=share))
    check_equal(loaded.stdout.strip(), "complete -F _tarnwick_cli tarnwick-cli", "bash-completion loads the script")
    found = run_ok(["zsh", "-fc", f"fpath=({shlex_quote(os.path.join(share, 'zsh', 'site-functions'))} $fpath); "
                    "autoload -U compinit; compinit -u -D; print -r -- $_comps[tarnwick-cli]"], cwd=work)
    check_equal(found.stdout.strip(), "_tarnwick-cli", "zsh's compinit finds the script")
    with open(os.path.join(prefix, "share", "doc", "tarnwick-cli", "LICENSE")) as licence:
        text = licence.read()
    check(text.startswith("MIT License") and "2026 The Tarnwick developers" in text, "LICENSE is the MIT licence")


def group_manual(options, work):
    page = os.path.join(options.build, "docs", "tarnwick-cli.1.gz")
    with gzip.open(page, "rt") as source:
        roff = source.read()
    check_equal(re.search(r'^\.TH "?([^" ]+)"? "?(\d)', roff, re.M).groups(), ("tarnwick-cli", "1"), "title line")
    check(f"tarnwick-cli {options.version}" in roff, "the page's footer names the version")
    # Narrow terminals too: a table or a long line must not make man complain.
    for width in ("80", "60", "40"):
        for locale in ("C.UTF-8", "C"):
            shown = run(["man", "--warnings", "-l", page],
                        env=dict(os.environ, MANWIDTH=width, LC_ALL=locale, MAN_KEEP_FORMATTING="0"))
            check_equal((shown.returncode, shown.stderr), (0, ""), f"man --warnings at width {width}, {locale}")
    text = run_ok(["man", "-l", page], env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")).stdout
    # A pipe escaped for the markdown table must not reach the reader as "\|" (--layout keep\|dialog).
    check("\\|" not in text, "the man page shows a backslash before '|'")
    synopsis = re.search(r"^SYNOPSIS\n(.*?)^\S", text, re.M | re.S).group(1)
    check(max(map(len, synopsis.splitlines())) <= 80, "the SYNOPSIS is wider than 80 columns")
    for heading in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "EXAMPLES"):
        check(re.search(rf"^{heading}$", text, re.M), f"the page has no {heading} section")
    with open(os.path.join(options.source, "docs", "tarnwick-cli.md")) as manual:
        markdown = manual.read()
    # Every option --help lists is documented in the manual (and so in the page made from it).
    for name, (letter, _) in help_options(options.program).items():
        check(f"--{name}" in markdown, f"docs/tarnwick-cli.md does not document --{name}")
        check(f"--{name}" in text, f"the man page does not show --{name}")
        if letter:
            check(re.search(rf"`-{letter}`|-{letter}, --{name}|`-{letter},", markdown),
                  f"docs/tarnwick-cli.md does not name -{letter} (--{name})")


def bash_complete(script, words, cwd):
    """COMPREPLY for the command line WORDS, the last one being completed; the words come broken
    as bash breaks them (at '=' too)."""
    program = (f"source {shlex_quote(script)}\n"
               f"COMP_WORDS=({' '.join(shlex_quote(word) for word in words)})\n"
               f"COMP_CWORD={len(words) - 1}\n"
               f"COMP_LINE={shlex_quote(' '.join(words))}\n"
               "COMP_POINT=${#COMP_LINE}\n"
               "_tarnwick_cli\n"
               "printf '%s\\n' \"${COMPREPLY[@]}\"\n")
    result = run_ok(["bash", "--norc", "--noprofile", "-c", program], cwd=cwd)
    return sorted(filter(None, result.stdout.split("\n")))


def shlex_quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


def fish_complete(script, line, cwd):
    result = run_ok(["fish", "--no-config", "-c", f"source {shlex_quote(script)}; complete -C {shlex_quote(line)}"],
                    cwd=cwd)
    return sorted(entry.split("\t")[0] for entry in result.stdout.splitlines())


def group_completions(options, work):
    folder = os.path.join(options.build, "cli", "completions")
    bash, zsh, fish = (os.path.join(folder, name) for name in ("tarnwick-cli.bash", "_tarnwick-cli", "tarnwick-cli.fish"))
    loaded = run_ok(["bash", "--norc", "--noprofile", "-c", f"source {shlex_quote(bash)} && complete -p tarnwick-cli"])
    check_equal(loaded.stdout.strip(), "complete -F _tarnwick_cli tarnwick-cli", "bash: complete -p")
    check_equal(loaded.stderr, "", "bash: errors while loading")
    for shell, script in (("zsh", zsh), ("fish", fish)):
        checked = run([shell, "-n", script])
        check_equal((checked.returncode, checked.stderr), (0, ""), f"{shell} -n {script}")
    with open(zsh) as script:
        check(script.readline() == "#compdef tarnwick-cli\n", "the zsh script starts with #compdef")

    texts = {}
    for path in (bash, zsh, fish):
        with open(path) as script:
            texts[path] = script.read()
    help_list = help_options(options.program)
    for name, (letter, value) in help_list.items():
        check(re.search(rf"--{name}\b(?!-)", texts[bash]), f"bash script lacks --{name}")
        check(re.search(rf"--{name}\b(?!-)", texts[zsh]), f"zsh script lacks --{name}")
        check(re.search(rf"-l {name}( |$)", texts[fish], re.M), f"fish script lacks --{name}")
        if letter:
            check(re.search(rf"(^|[ |]){re.escape('-' + letter)}[ )|']", texts[bash], re.M), f"bash script lacks -{letter}")
            check(f"{{-{letter}" in texts[zsh], f"zsh script lacks -{letter}")
            check(f"-s {letter} " in texts[fish], f"fish script lacks -{letter}")

    # zsh offers an option once, unless every occurrence counts.
    for name in ("glob", "exclude"):
        check(f"'*--{name}=[" in texts[zsh], f"zsh script does not offer --{name} again")
    check("'*--find" not in texts[zsh], "zsh script offers --find again")

    # What a user sees on pressing Tab, in a folder with a file and a folder.
    os.makedirs(os.path.join(work, "notes"))
    with open(os.path.join(work, "names.txt"), "w") as names:
        names.write("Ada\n")
    rows = [
        ("long option names", ["tarnwick-cli", "--no-"], [f"--{n}" for n in help_list if n.startswith("no-")]),
        ("file after --replace-file", ["tarnwick-cli", "--replace-file", "na"], ["names.txt"]),
        ("file after --replace-file=", ["tarnwick-cli", "--replace-file", "=", "na"], ["names.txt"]),
        ("nothing for a free text", ["tarnwick-cli", "--find", "na"], []),
        ("files for INPUT", ["tarnwick-cli", "--find", "x", "n"], ["names.txt", "notes"]),
        # The type names come from the program's own table of types, as --type-list shows them.
        ("type names after -t", ["tarnwick-cli", "-t", "ru"],
         [line.split(":")[0] for line in run_ok([options.program, "--type-list"]).stdout.splitlines()
          if line.startswith("ru")]),
    ]
    # Every option whose value --help writes as choices ("crlf|lf") offers exactly those.
    for name, (_, value) in help_list.items():
        if "|" in value:
            rows.append((f"choices of --{name}", ["tarnwick-cli", f"--{name}", ""], sorted(value.split("|"))))
            rows.append((f"choices of --{name}=", ["tarnwick-cli", f"--{name}", "=", ""], sorted(value.split("|"))))
    check(any(name == "eol" for name in help_list), "--eol is listed")
    problems = []
    for name, words, expected in rows:
        got = bash_complete(bash, words, work)
        if got != sorted(expected):
            problems.append(f"bash, {name}: expected {sorted(expected)}, got {got}")
    fish_rows = [("choices of --eol", "tarnwick-cli --eol ", ["crlf", "lf"]),
                 ("file after --replace-file", "tarnwick-cli --replace-file na", ["names.txt"]),
                 ("one-letter form", "tarnwick-cli -", None)]
    for name, line, expected in fish_rows:
        got = fish_complete(fish, line, work)
        if expected is None:
            missing = [f"-{letter}" for letter, _ in help_list.values() if letter and f"-{letter}" not in got]
            if missing:
                problems.append(f"fish, {name}: {missing} not offered")
        elif got != sorted(expected):
            problems.append(f"fish, {name}: expected {sorted(expected)}, got {got}")
    problems += sample_table_problems(options, work)
    check(not problems, "\n".join(problems))


def sample_table_problems(options, work):
    """The scripts of a sample table with rows of the kinds the real one may grow: they load, and
    offer choices, folders, files and nothing where each belongs."""
    folder = os.path.join(work, "sample")
    os.makedirs(folder)
    run_ok([options.completion_sample, folder])
    bash, zsh, fish = (os.path.join(folder, name) for name in ("tarnwick-cli.bash", "_tarnwick-cli", "tarnwick-cli.fish"))
    problems = []
    loaded = run(["bash", "--norc", "--noprofile", "-c", f"source {shlex_quote(bash)} && complete -p tarnwick-cli"])
    if loaded.returncode != 0 or loaded.stderr:
        problems.append(f"sample bash script: {loaded.stderr}")
    for shell, script in (("zsh", zsh), ("fish", fish)):
        checked = run([shell, "-n", script])
        if checked.returncode != 0 or checked.stderr:
            problems.append(f"sample {shell} script: {checked.stderr}")
    rows = [
        ("choices after a space", ["tarnwick-cli", "--layout", ""], ["dialog", "keep"]),
        ("optional choices after '='", ["tarnwick-cli", "--color", "=", "a"], ["always", "auto"]),
        ("an optional value is not the next word", ["tarnwick-cli", "--color", "na"], ["names.txt"]),
        ("nothing for a number", ["tarnwick-cli", "-j", ""], []),
        ("folders only", ["tarnwick-cli", "--output-dir", "n"], ["notes"]),
        ("folders only after a letter", ["tarnwick-cli", "-d", "n"], ["notes"]),
        ("files after a letter", ["tarnwick-cli", "-f", "na"], ["names.txt"]),
        ("letters and names", ["tarnwick-cli", "-"],
         ["--all", "--color", "--jobs", "--layout", "--output-dir", "--pattern-file", "--recursive", "-d", "-f", "-j",
          "-r"]),
    ]
    for name, words, expected in rows:
        got = bash_complete(bash, words, work)
        if got != sorted(expected):
            problems.append(f"sample bash, {name}: expected {sorted(expected)}, got {got}")
    for name, line, expected in [("choices", "tarnwick-cli --layout ", ["dialog", "keep"]),
                                 ("folders", "tarnwick-cli --output-dir n", ["notes/"])]:
        got = fish_complete(fish, line, work)
        if got != expected:
            problems.append(f"sample fish, {name}: expected {expected}, got {got}")
    described = run_ok(["fish", "--no-config", "-c", f"source {shlex_quote(fish)}; complete -C 'tarnwick-cli --rec'"])
    if "don't follow links ('\\' is no escape)" not in described.stdout:
        problems.append(f"sample fish: help with quotes and a backslash came out as {described.stdout!r}")
    return problems


def group_deb(options, work):
    run_ok(["cpack", "-G", "DEB", "-B", work], cwd=options.build)
    packages = glob.glob(os.path.join(work, "tarnwick-cli_*.deb"))
    check_equal([os.path.basename(p) for p in packages], [f"tarnwick-cli_{options.version}_{deb_arch()}.deb"],
                "package file")
    package = packages[0]
    fields = {name: run_ok(["dpkg-deb", "-f", package, name]).stdout.rstrip("\n")
              for name in ("Package", "Version", "Section", "Priority", "Maintainer", "Depends", "Description")}
    check_equal((fields["Package"], fields["Version"], fields["Section"]), ("tarnwick-cli", options.version, "text"),
                "package, version, section")
    check("<" in fields["Maintainer"] and "@" in fields["Maintainer"], f"maintainer {fields['Maintainer']!r}")
    check(re.search(r"\blibc6 \(>= [\d.]+\)", fields["Depends"]), f"Depends from shlibdeps: {fields['Depends']!r}")
    synopsis, *long_text = fields["Description"].split("\n")
    check(synopsis and len(long_text) >= 2, f"a synopsis and a long description: {fields['Description']!r}")
    # The description once still told only of the dialog's rules: first match, non-empty lines, files.
    for words in ("every", "standard input", "every other byte"):
        check(words in " ".join(long_text).lower(), f"the long description does not say {words!r}")
    listing = run_ok(["dpkg-deb", "-c", package]).stdout
    files = {line.split()[-1].lstrip("./") for line in listing.splitlines() if not line.startswith("d")}
    check_equal(sorted(files), sorted("usr/" + path for path in PACKAGED), "dpkg-deb -c")
    check(all(line.split()[1] == "root/root" for line in listing.splitlines()), "files owned by root")
    report = run(["lintian", "--no-tag-display-limit", package])
    errors = [line for line in report.stdout.splitlines() if line.startswith("E:")]
    check(not errors and report.returncode == 0, f"lintian:\n{report.stdout}{report.stderr}")
    print(f"lintian: {report.stdout.strip() or 'no tags'}")
    # What dpkg would put on the system: the program runs from there.
    unpacked = os.path.join(work, "root")
    run_ok(["dpkg-deb", "-x", package, unpacked])
    program = os.path.join(unpacked, "usr", "bin", "tarnwick-cli")
    check_equal(run_ok([program, "--version"]).stdout, f"tarnwick-cli {options.version}\n", "--version from the .deb")
    check(".symtab" not in run_ok(["objdump", "-h", program]).stdout, "the packaged program is stripped")
    check_sample_run(program, options.source, work)
    if os.geteuid() == 0:
        # dpkg's own checks (dependencies, conflicts) without changing the system.
        run_ok(["dpkg", "--dry-run", "-i", package])


def deb_arch():
    return run_ok(["dpkg", "--print-architecture"]).stdout.strip()


def group_zip(options, work):
    run_ok(["cpack", "-G", "ZIP", "-B", work], cwd=options.build)
    name = f"tarnwick-{options.version}-win32"
    archive = os.path.join(work, name + ".zip")
    with zipfile.ZipFile(archive) as opened:
        check_equal(sorted(opened.namelist()),
                    sorted(f"{name}/{f}" for f in ("Tarnwick.exe", "tarnwick-cli.exe", "README.md", "LICENSE.txt",
                                                    "tarnwick-cli.html")), "files in the zip")
        opened.extractall(work)
    folder = os.path.join(work, name)
    for exe in ("Tarnwick.exe", "tarnwick-cli.exe"):
        path = os.path.join(folder, exe)
        headers = run_ok([options.objdump, "-h", path]).stdout
        check(".debug" not in headers, f"{exe} carries debugging sections")
        symbols = run([options.nm, path])
        check("no symbols" in symbols.stderr, f"{exe} is not stripped: {symbols.stdout[:200]}")
        with open(path, "rb") as program:
            check(program.read(2) == b"MZ", f"{exe} is a Windows program")
    with open(os.path.join(folder, "tarnwick-cli.html")) as manual:
        check("--replace-file" in manual.read(), "the HTML manual lists the options")
    cli = os.path.join(folder, "tarnwick-cli.exe")
    check_equal(run_ok([options.wine_run, cli, "--version"]).stdout.replace("\r\n", "\n"),
                f"tarnwick-cli {options.version}\n", "tarnwick-cli.exe --version")
    check_sample_run(cli, options.source, work, runner=(options.wine_run,))
    check_dialog_starts(options, os.path.join(folder, "Tarnwick.exe"), work)


def check_dialog_starts(options, exe, work):
    """Tarnwick.exe from the zip shows its window and keeps running until it is closed."""
    check(os.environ.get("DISPLAY"), "the zip group runs inside tests/support/xsession.sh")
    with tempfile.TemporaryFile() as log:
        program = subprocess.Popen([options.wine_run, exe], cwd=work, stdin=subprocess.DEVNULL, stdout=log,
                                   stderr=log)
        try:
            window = ""
            for _ in range(300):
                found = run(["xdotool", "search", "--onlyvisible", "--name", "^Tarnwick$"])
                window = found.stdout.split()[0] if found.stdout.split() else ""
                if window or program.poll() is not None:
                    break
                time.sleep(0.1)
            check(program.poll() is None, f"Tarnwick.exe ended with {program.returncode} before showing its window")
            check(window, "Tarnwick.exe showed no window titled Tarnwick within 30 s")
            # A key sent while the window is still being activated can be lost on a busy machine: ask
            # again every few seconds until the program ends, for a bounded time.
            for _ in range(12):
                run(["xdotool", "windowactivate", "--sync", window])
                run(["xdotool", "key", "--window", window, "alt+F4"])
                try:
                    program.wait(timeout=5)
                    break
                except subprocess.TimeoutExpired:
                    pass
            check(program.poll() is not None, "Tarnwick.exe did not end within 60 s of Alt+F4")
        finally:
            if program.poll() is None:
                program.kill()
                program.wait()


GROUPS = {"install": group_install, "manual": group_manual, "completions": group_completions, "deb": group_deb,
          "zip": group_zip}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--group", choices=sorted(GROUPS), required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--program", help="tarnwick-cli in the build tree (native groups)")
    parser.add_argument("--completion-sample", help="the tool that writes the sample table's scripts")
    parser.add_argument("--wine-run")
    parser.add_argument("--objdump")
    parser.add_argument("--nm")
    options = parser.parse_args()
    work = tempfile.mkdtemp(prefix=f"tarnwick-{options.group}.")
    try:
        GROUPS[options.group](options, work)
    except (Failure, subprocess.TimeoutExpired) as failure:
        print(f"FAIL {options.group}: {failure}")
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"ok {options.group}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

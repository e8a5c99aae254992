#!/usr/bin/env bash
# Times how tarnwick-cli chooses the files of a git work tree beside the peers that choose the
# same files, and a --glob of many stars on long names.
#
# What it measures, and against what (hyperfine, LC_ALL=C, HOME of its own):
#   tarnwick-cli -r -l0 --find Zq9 --replace Q        (the walk, the index and the ignore rules;
#                                                      no file holds Zq9, so each is only read)
#   git ls-files -co --exclude-standard -z            (git's own answer, without reading files)
#   rg --files                                        (ripgrep's walk with its own ignore matcher)
#   rg -l Zq9                                         (ripgrep reading every file it takes)
# on a tree made from a seed: 200 folders of 100 files, 20 patterns at the top and a .gitignore
# in every tenth folder, every file tracked but 50. Then, on 20 files whose names are 200 bytes
# of "a", --glob '*a*a*...*a*b' with 20 stars (no name matches: a backtracking matcher tries
# every way to place the stars), beside find -name with the same pattern.
# Before timing, the files tarnwick-cli takes are compared with git ls-files, so no figure is
# that of a wrong selection.
#
# Usage: bench/selection.sh [--runs N] [--build-dir DIR]
# Exit status: 0 done; 1 a tool is missing or the selections differ; 2 usage.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=10
build_dir="$repo/build/native"
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || { echo "usage: bench/selection.sh [--runs N] [--build-dir DIR]" >&2; exit 2; }
  case $1 in
    --runs) runs=$2 ;;
    --build-dir) build_dir=$2 ;;
    *) echo "usage: bench/selection.sh [--runs N] [--build-dir DIR]" >&2; exit 2 ;;
  esac
  shift 2
done
cli="$build_dir/cli/tarnwick-cli"
for tool in hyperfine git python3 find; do
  command -v "$tool" >/dev/null || { echo "bench: missing $tool (run: sudo bash tools/setup.sh)" >&2; exit 1; }
done
[ -x "$cli" ] || { echo "bench: build first: cmake --preset native && cmake --build --preset native" >&2; exit 1; }
export LC_ALL=C GIT_CONFIG_NOSYSTEM=1
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-selection.XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME" "$work/tree" "$work/long"

echo "Machine:    $(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) cores, $(uname -sr)"
echo "Program:    $cli ($("$cli" --version))"
grep -q 'CMAKE_BUILD_TYPE:STRING=Release' "$build_dir/CMakeCache.txt" 2>/dev/null ||
  echo "WARNING: $build_dir is not a Release build; the figures say little"
echo "git:        $(git --version)"

cd "$work/tree"
git init -q .
python3 - <<'EOF'
import os, random
rng = random.Random(1)
patterns = ["*.log", "build/", "*.o", "/dist", "!keep.log", "tmp*/", "**/cache/**", "*.sw?", "node_modules/",
            "[Dd]ebug/", "*.py[cod]", "__pycache__/", "*.tmp", "docs/_build/", ".env", "coverage/", "*.bak",
            "out/**/*.txt", "!important.o", "*~"]
with open(".gitignore", "w") as f:
    f.write("\n".join(patterns) + "\n")
extensions = [".c", ".h", ".txt", ".log", ".o", ".py", ".pyc", ".md", ".tmp"]
for d in range(200):
    folder = f"src/m{d // 20}/d{d}"
    os.makedirs(folder, exist_ok=True)
    if d % 10 == 0:
        with open(folder + "/.gitignore", "w") as f:
            f.write("*.md\n!README.md\nlocal/\n")
    for i in range(100):
        with open(f"{folder}/f{i}{rng.choice(extensions)}", "w") as f:
            f.write("a line\n")
EOF
git add -A
for i in $(seq 1 50); do echo "a line" > "src/m0/d0/untracked$i.c"; done
"$cli" -r -l0 --find a --replace b | tr '\0' '\n' | sort > "$work/ours"
git ls-files -co --exclude-standard | sort > "$work/git"
cmp -s "$work/ours" "$work/git" || { echo "bench: the files taken differ from git ls-files" >&2; exit 1; }
echo "Tree:       $(wc -l < "$work/git") files taken of $(find . -path ./.git -prune -o -type f -print | wc -l)"

commands=("$cli -r -l0 --find Zq9 --replace Q" "git ls-files -co --exclude-standard -z")
command -v rg >/dev/null && commands+=("rg --files" "rg -l Zq9")
hyperfine -N --warmup 2 --runs "$runs" -i "${commands[@]}"

cd "$work/long"
for i in $(seq 1 20); do echo a > "$(printf 'a%.0s' $(seq 1 200))$i.txt"; done
stars=$(printf '*a%.0s' $(seq 1 20))'*b'
hyperfine -N --warmup 1 --runs "$runs" -i "$cli -r -l --find a --replace b --glob '$stars'" \
  "find . -name '$stars'"

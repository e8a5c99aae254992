#!/usr/bin/env bash
# Times tarnwick-cli's previews of a tree (--list, --diff, --json --dry-run) beside ripgrep
# listing and reporting the same matches, and measures their peak memory and what they leave in
# the temporary folder.
#
# What it measures, and against what (timed by hyperfine, warm cache, LC_ALL=C, every command
# run on the same untouched tree made from a seed by bench_make_input):
#   tarnwick-cli -r --list   --find a --replace b       (the counts decide: nothing compared)
#   tarnwick-cli -r --list -E --find a --replace b      (the new bytes compared with the old)
#   tarnwick-cli -r --diff   --find a --replace b       (the diff of every file)
#   tarnwick-cli -r --json --dry-run --find a --replace b -g
#   rg -l a   and   rg --json a                         (the peer: finding alone, no replacing)
# on 1,000 files of about 100 KB in nested folders. With --before PATH the same tarnwick-cli
# commands of another build (say main's) run in the same rounds, so the two are compared in one
# run (--json only for this build). After the timed runs each preview runs once more with a temporary folder of its own, and
# the files it left there are counted (a preview writes none), with its peak resident memory
# (/usr/bin/time -f %M).
#
# Usage: bench/previews.sh [--runs N] [--build-dir DIR] [--cli PATH] [--before PATH] [--seed N]
# Exit status: 0 done; 1 a tool or a run failed, or a preview left a file; 2 usage. Needs
# hyperfine, GNU time, ripgrep, python3 (tools/setup.sh installs them) and about 300 MB under
# $TMPDIR (default /tmp).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=5
seed=1
build_dir="$repo/build/native"
cli=""
before=""

bench_name=previews
# shellcheck source=bench/tables.sh
source "$repo/bench/tables.sh"

while [ $# -gt 0 ]; do
  case $1 in -h | --help) show_help; exit 0 ;; esac
  [ $# -ge 2 ] || usage "$1 needs a value"
  case $1 in
    --runs) runs=$2 ;; --seed) seed=$2 ;; --build-dir) build_dir=$2 ;; --cli) cli=$2 ;; --before) before=$2 ;;
    *) usage "unknown option $1" ;;
  esac
  shift 2
done
for n in "$seed" "$runs"; do [[ $n =~ ^[1-9][0-9]*$ ]] || usage "not a positive number: $n"; done
cli=${cli:-$build_dir/cli/tarnwick-cli}
generator="$build_dir/bench/bench_make_input"
export LC_ALL=C
for tool in hyperfine python3 rg split; do command -v "$tool" >/dev/null || fail "$tool is missing (tools/setup.sh)"; done
[ -x /usr/bin/time ] || fail "GNU time is missing (tools/setup.sh)"
[ -x "$cli" ] && [ -x "$generator" ] || fail "build first: cmake --preset native && cmake --build --preset native"
cli=$(readlink -f "$cli")
[ -z "$before" ] || before=$(readlink -f "$before")
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build_dir/CMakeCache.txt" 2>/dev/null || true)

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-previews.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
print_header "$cli" "$build_type" "$(rg --version | head -n 1); $(hyperfine --version)"
[ -z "$before" ] || echo "Before:  $before"

mkdir -p "$work/cut" "$work/tree"
"$generator" --size $((1000 * 100 * 1000)) --seed "$seed" --line-length 60 --empty-percent 5 --match-percent 0 \
  "$work/input" >/dev/null
(cd "$work/cut" && split -C $((100 * 1000)) -a 5 -d "$work/input" part.)
rm "$work/input"
python3 - "$work/cut" "$work/tree" <<'PY'
import os, sys
source, target = sys.argv[1], sys.argv[2]
for i, name in enumerate(sorted(os.listdir(source))):
    folder = os.path.join(target, f"g{i // 100:02}", f"d{(i // 10) % 10}")
    os.makedirs(folder, exist_ok=True)
    os.rename(os.path.join(source, name), os.path.join(folder, f"f{i:05}.txt"))
PY
rmdir "$work/cut"
echo "Tree:       $(find "$work/tree" -type f | wc -l) files, $(du -sm "$work/tree" | cut -f1) MB"

previews=(
  "--list:-r --list --find a --replace b"
  "--list -E:-r --list -E --find a --replace b"
  "--diff:-r --diff --find a --replace b"
  "--json:-r --json --dry-run --find a --replace b -g"
)
rows=()
for entry in "${previews[@]}"; do
  label=${entry%%:*}
  args=${entry#*:}
  rows+=("tarnwick-cli $label" "cd '$work/tree' && '$cli' $args >/dev/null")
  # An older build may not know --json.
  [ -z "$before" ] || [ "$label" = --json ] || rows+=("before $label" "cd '$work/tree' && '$before' $args >/dev/null")
done
rows+=("rg -l" "cd '$work/tree' && rg -l a >/dev/null" "rg --json" "cd '$work/tree' && rg --json a >/dev/null")

echo
echo "== hyperfine, $runs runs of each command after 1 warm-up =="
run_table previews
cat "$work/previews.log"

echo
echo "== peak memory and files left in a temporary folder of its own =="
status=0
for entry in "${previews[@]}"; do
  label=${entry%%:*}
  args=${entry#*:}
  for program in "$cli" ${before:+"$before"}; do
    [ "$program" = "$cli" ] || [ "$label" != --json ] || continue
    who=tarnwick-cli
    [ "$program" = "$cli" ] || who=before
    own="$work/tmp.$RANDOM"
    mkdir "$own"
    # shellcheck disable=SC2086
    peak=$(cd "$work/tree" && TMPDIR="$own" /usr/bin/time -f %M "$program" $args 2>&1 >/dev/null | tail -1)
    left=$(find "$own" -type f | wc -l)
    printf '%-13s %-10s peak %7s KB, files left in TMPDIR: %s\n' "$who" "$label" "$peak" "$left"
    [ "$program" != "$cli" ] || [ "$left" -eq 0 ] || status=1
    rm -rf "$own"
  done
done
exit $status

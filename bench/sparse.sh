#!/usr/bin/env bash
# Times a few changes in one large file beside cat copying it, and a named OUTPUT beside standard
# output redirected to a file, in one hyperfine run so that the rows share the machine's noise.
#
# What it measures, and against what (LC_ALL=C, every command reading the same generated input
# of --size MB with five lines holding Tarnwick-42, the first and the last among them, and
# writing a real file over the one its last run left):
#   cat IN > OUT                                    the copy, the floor of every row
#   tarnwick-cli Tarnwick-42 X IN OUT               a named OUTPUT: a temporary file renamed
#   tarnwick-cli Tarnwick-42 X IN > OUT             standard output redirected to a file
#   tarnwick-cli -j CORES ... (both ways)           the same on all cores
#   tarnwick-cli --sync Tarnwick-42 X IN OUT        OUTPUT waited for on the disk, for scale
#   sed s/Tarnwick-42/X/ IN > OUT                   the peer, for scale
# Each run starts with the disk idle (`sync`, not timed), so that no row pays for the writeback
# of the gigabytes the rows before it wrote. Every output is compared with sed's before a figure
# is shown. Where the output's file system shares blocks (btrfs, XFS, ...) the untouched stretches
# are copied inside the system; elsewhere (ext4, tmpfs) they are written, which there costs less
# than the system's own copy.
#
# Targets: every tarnwick-cli row without --sync within 1.10 x cat's time (medians).
#
# Usage: bench/sparse.sh [--size MB] [--seed N] [--runs N] [--build-dir DIR] [--cli PATH]
#   --size MB       the input (default 1000; 200 where the disk is small)   --seed N  (default 1)
#   --runs N        timed runs a command (default 5)   --build-dir DIR  (default build/native)
#   --cli PATH      the tarnwick-cli to time (default DIR/cli/tarnwick-cli)
# Needs about 8 x --size MB free under $TMPDIR (default /tmp).
# Exit status: 0 targets met; 1 a tool or run failed or an output was wrong; 2 usage; 3 missed.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
size_mb=1000
seed=1
runs=5
build_dir="$repo/build/native"
cli=""

bench_name=sparse
# shellcheck source=bench/tables.sh
source "$repo/bench/tables.sh"

read_options "$@"
generator="$build_dir/bench/bench_make_input"
export LC_ALL=C
need_tools hyperfine sed python3 cmp cat
[ -x "$cli" ] && [ -x "$generator" ] || fail "build first: cmake --preset native && cmake --build --preset native"
cli=$(readlink -f "$cli")
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build_dir/CMakeCache.txt" 2>/dev/null || true)
cores=$(nproc)

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-sparse.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
print_header "$cli" "$build_type" "$(sed --version | head -n 1); $(cat --version | head -n 1); $(hyperfine --version)"
echo "Disk:    $(df -T "$work" | awk 'NR == 2 {print $2}') under $work"

in=$work/in.txt
"$generator" --size $((size_mb * 1000000)) --seed "$seed" --line-length 80 --match-percent 0 "$in" >/dev/null
# Five lines hold the text: the first, three inside and the last.
python3 - "$in" <<'EOF'
import os, sys
path = sys.argv[1]
size = os.path.getsize(path)
with open(path, "r+b") as f:
    for at in (0, size // 3, size // 2, 2 * size // 3, size - 40):
        f.seek(at)
        chunk = f.read(200)
        start = 0 if at == 0 else chunk.index(b"\n") + 1
        f.seek(at + start)
        f.write(b"Tarnwick-42")
EOF
echo "Input:   $(wc -c <"$in") bytes, $(grep -c Tarnwick-42 "$in") lines with Tarnwick-42"

t="$cli --no-progress"
rows=(
  "cat" "cat $in > $work/o.cat"
  "named OUTPUT" "$t Tarnwick-42 X $in $work/o.named"
  "standard output" "$t Tarnwick-42 X $in > $work/o.stdout"
  "all cores named" "$t -j $cores Tarnwick-42 X $in $work/o.jnamed"
  "all cores standard output" "$t -j $cores Tarnwick-42 X $in > $work/o.jstdout"
  "synced named" "$t --sync Tarnwick-42 X $in $work/o.sync"
  "sed" "sed s/Tarnwick-42/X/ $in > $work/o.sed"
)
prepare=sync
run_table sparse
cmp -s "$in" "$work/o.cat" || fail "cat's copy differs from the input"
for name in named stdout jnamed jstdout sync; do same "o.$name" o.sed; done
echo "Outputs: every tarnwick-cli output equals sed's"

python3 - "$work" "$cores" <<'EOF'
import json, sys
work, cores = sys.argv[1], sys.argv[2]
median, cpu = {}, {}
for r in json.load(open(work + "/sparse.json"))["results"]:
    median[r["command"]] = r["median"]
    cpu[r["command"]] = r["user"] + r["system"]
print()
print("%-26s %9s %9s %8s" % ("command (medians)", "seconds", "CPU s", "/ cat"))
for name, s in median.items():
    print("%-26s %9.3f %9.3f %8.2f" % (name, s, cpu[name], s / median["cat"]))
print()
print("Targets")
missed = False
for name in ("named OUTPUT", "standard output", "all cores named", "all cores standard output"):
    value = median[name] / median["cat"]
    ok = value <= 1.10
    missed |= not ok
    print("  %-30s = %6.2f   (target <= 1.10)  %s" % (name + " / cat", value, "met" if ok else "MISSED"))
sys.exit(3 if missed else 0)
EOF

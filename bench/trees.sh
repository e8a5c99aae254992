#!/usr/bin/env bash
# Times tarnwick-cli editing whole trees in place beside `find | xargs -P N sed -i`, the usual way
# to do the same with the standard tools, and measures tarnwick-cli's peak memory.
#
# What it measures, and against what (timed by hyperfine; every run starts from a fresh copy of the
# tree, made in --prepare and not timed; LC_ALL=C). The commands take turns, one run of each per
# round, each round starting one command further on: the disk carries its state from run to run
# (discards under way, inodes freed moments before, which a new file's inode is sought past), so
# runs of one command in a block would meet another disk than the next command's.
#   tarnwick-cli --find a --replace b -r -i -j N                  (its default layout, durable:
#                                                                  each new file on the disk before
#                                                                  it takes its name, a batch of
#                                                                  them with one sync, and each
#                                                                  folder synced after its renames)
#   tarnwick-cli ... --no-sync                                    (the same, left to the system
#                                                                  to write out, as sed does)
#   find . -type f -print0 | xargs -0 -P N -n B sed -i 's/a/b/'   (B = files / (4 N), at least 1,
#                                                                  so that every sed has work)
# with N = 1, 4 and the number of cores, on two trees made from a seed by bench_make_input, and
# on (a) the same two with a text only some files hold ("Zq9": a name one renames in a project):
#   tarnwick-cli --find Zq9 --replace Q -r -i -j N --no-sync     (a file without it is only read)
#   find ... | xargs ... sed -i 's/Zq9/Q/'                         (rewrites every file)
#   (a) 10,000 files of about 10 KB in nested folders (100 folders of 100 files, 10 groups)
#   (b) 100 files of about 10 MB
# After the timed runs, both tools' trees are compared byte for byte, so no figure is that of a
# wrong result. The peak resident memory of tarnwick-cli (/usr/bin/time -f %M) is given for every
# N on both trees, beside the bound N x (the job's blocks).
#
# Every timed run starts with the disk idle: the fresh copy is synced in --prepare.
# Targets: tarnwick-cli --no-sync faster than sed at every N on both trees; on (b), all cores at
# least twice as fast as one core; the durable default no slower than sed (which never waits for
# the disk) at one job and at all cores on both trees.
#
# Usage: bench/trees.sh [--runs N] [--build-dir DIR] [--cli PATH] [--seed N]
# Exit status: 0 targets met; 1 a tool or a run failed, or the trees differ; 2 usage; 3 a target
# was missed. Needs hyperfine, GNU time, GNU sed, findutils, python3 (tools/setup.sh installs them)
# and about 3 GB free under $TMPDIR (default /tmp).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=3
seed=1
build_dir="$repo/build/native"
cli=""

usage() { echo "bench: $*" >&2; echo "usage: bench/trees.sh [--runs N] [--build-dir DIR] [--cli PATH] [--seed N]" >&2; exit 2; }
while [ $# -gt 0 ]; do
  case $1 in -h | --help) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "${BASH_SOURCE[0]}"; exit 0 ;; esac
  [ $# -ge 2 ] || usage "$1 needs a value"
  case $1 in
    --runs) runs=$2 ;;
    --seed) seed=$2 ;;
    --build-dir) build_dir=$2 ;;
    --cli) cli=$2 ;;
    *) usage "unknown option $1" ;;
  esac
  shift 2
done
[[ $runs =~ ^[0-9]+$ && $runs -ge 1 && $seed =~ ^[0-9]+$ ]] || usage "--runs and --seed take whole numbers"
[ -n "$cli" ] || cli="$build_dir/cli/tarnwick-cli"
generator="$build_dir/bench/bench_make_input"
export LC_ALL=C
for tool in hyperfine python3 sed find xargs split cp; do
  command -v "$tool" >/dev/null || { echo "bench: missing $tool (run: sudo bash tools/setup.sh)" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "bench: missing GNU time" >&2; exit 1; }
[ -x "$cli" ] && [ -x "$generator" ] || { echo "bench: build first: cmake --preset native && cmake --build --preset native" >&2; exit 1; }
cli=$(readlink -f "$cli")
cores=$(nproc)

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-trees.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

echo "Machine:    $(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $cores cores, $(uname -sr), load $(cut -d ' ' -f 1 /proc/loadavg)"
echo "Program:    $cli ($("$cli" --version))"
grep -q 'CMAKE_BUILD_TYPE:STRING=Release' "$build_dir/CMakeCache.txt" 2>/dev/null ||
  echo "WARNING: $build_dir is not a Release build; the figures say little"
echo "sed:        $(sed --version | head -1)"
echo "Work:       $work ($(findmnt -no FSTYPE,OPTIONS -T "$work" 2>/dev/null || echo "file system unknown"))"

# A tree from one generated input cut at line ends into files of about `piece` bytes, `per`
# files to a folder, ten folders to a group.
make_tree() {
  local name=$1 total=$2 piece=$3 per=$4
  mkdir -p "$work/$name.cut"
  "$generator" --size "$total" --seed "$seed" --line-length 60 --empty-percent 5 --match-percent 0 \
    "$work/$name.input" >/dev/null
  (cd "$work/$name.cut" && split -C "$piece" -a 5 -d "$work/$name.input" part.)
  rm "$work/$name.input"
  python3 - "$work/$name.cut" "$work/$name.pristine" "$per" <<'PY'
import os, sys
source, target, per = sys.argv[1], sys.argv[2], int(sys.argv[3])
for i, name in enumerate(sorted(os.listdir(source))):
    folder = os.path.join(target, f"g{i // (per * 10):02}", f"d{(i // per) % 10}")
    os.makedirs(folder, exist_ok=True)
    os.rename(os.path.join(source, name), os.path.join(folder, f"f{i:05}.txt"))
PY
  rmdir "$work/$name.cut"
  echo "Tree $name:  $(find "$work/$name.pristine" -type f | wc -l) files, $(du -sm "$work/$name.pristine" | cut -f1) MB"
}

make_tree small $((10000 * 10 * 1000)) $((10 * 1000)) 100
make_tree large $((100 * 10 * 1000 * 1000)) $((10 * 1000 * 1000)) 10

counts=(1 4 "$cores")
rare=Zq9
echo "Rare text:  $rare, in $(grep -rl "$rare" "$work/small.pristine" | wc -l) of the files of (a)"
status=0
for name in small large; do
  files=$(find "$work/$name.pristine" -type f | wc -l)
  commands=()
  for n in "${counts[@]}"; do
    batch=$((files / (4 * n)))
    [ "$batch" -ge 1 ] || batch=1
    commands+=(-n "tarnwick-cli -j $n" "cd '$work/$name.tree' && '$cli' --find a --replace b -r -i -j $n")
    commands+=(-n "tarnwick-cli --no-sync -j $n" "cd '$work/$name.tree' && '$cli' --find a --replace b -r -i -j $n --no-sync")
    commands+=(-n "sed -P $n" "cd '$work/$name.tree' && find . -type f -print0 | xargs -0 -P $n -n $batch sed -i 's/a/b/'")
    if [ "$name" = small ]; then
      commands+=(-n "rare tarnwick-cli -j $n" "cd '$work/$name.tree' && '$cli' --find $rare --replace Q -r -i -j $n --no-sync")
      commands+=(-n "rare sed -P $n" "cd '$work/$name.tree' && find . -type f -print0 | xargs -0 -P $n -n $batch sed -i 's/$rare/Q/'")
    fi
  done
  echo
  echo "== ($name) hyperfine, $runs rounds of one run of each command =="
  count=$((${#commands[@]} / 3))
  for round in $(seq "$runs"); do
    turn=()
    for i in $(seq 0 $((count - 1))); do
      j=$(((i + round - 1) % count * 3))
      turn+=("${commands[@]:j:3}")
    done
    hyperfine --style none --runs 1 --export-json "$work/$name.round$round.json" \
      --prepare "rm -rf '$work/$name.tree' && cp -a '$work/$name.pristine' '$work/$name.tree' && sync" "${turn[@]}"
    echo "round $round of $runs done"
  done

  # The same edit by both: the trees must be the same bytes.
  rm -rf "$work/$name.tree" "$work/$name.sed"
  cp -a "$work/$name.pristine" "$work/$name.tree"
  cp -a "$work/$name.pristine" "$work/$name.sed"
  (cd "$work/$name.tree" && "$cli" --find a --replace b -r -i)
  (cd "$work/$name.sed" && find . -type f -print0 | xargs -0 -n 100 sed -i 's/a/b/')
  if ! diff -r -q "$work/$name.tree" "$work/$name.sed" >/dev/null; then
    echo "bench: ($name) tarnwick-cli and sed give different trees" >&2
    status=1
  fi
  rm -rf "$work/$name.sed"

  for n in "${counts[@]}"; do
    rm -rf "$work/$name.tree"
    cp -a "$work/$name.pristine" "$work/$name.tree"
    (cd "$work/$name.tree" && /usr/bin/time -f %M -o "$work/$name.mem.$n" "$cli" --find a --replace b -r -i -j "$n" --no-sync)
  done
  rm -rf "$work/$name.tree"
done

# The disk's own floor for tree (a): the calls of the in-place edit without reading or editing,
# with each way of waiting for the disk, which is how the batched syncs were chosen.
floor="$build_dir/bench/bench_sync_floor"
if [ -x "$floor" ]; then
  echo
  echo "== The disk's floor for 10,000 new files of 10 KB (bench_sync_floor; median of $runs, each after sync) =="
  for n in 1 "$cores"; do
    for ways in 0 f wd s; do
      for round in $(seq "$runs"); do
        rm -rf "$work/floor" && sync
        "$floor" "$work/floor" "$ways" 10000 10000 "$n" 128
      done | python3 -c 'import statistics, sys
lines = sys.stdin.read().split("\n")[:-1]
print(lines[0].rsplit(":", 1)[0] + ": %.3f s" % statistics.median(float(l.rsplit(" ", 2)[1]) for l in lines))'
    done
  done
  echo "(0 none, as sed; f fsync each; wd sync_file_range each, then fdatasync each; s one syncfs a batch)"
  rm -rf "$work/floor"
fi

echo
echo "== Table (medians; ratio = sed / tarnwick-cli, above 1 means tarnwick-cli is faster) =="
python3 - "$work" "$cores" "${counts[@]}" <<'PY' || status=$?
import glob, json, statistics, sys
work, cores, counts = sys.argv[1], int(sys.argv[2]), sys.argv[3:]

def medians(name):
    times = {}
    for path in glob.glob(f"{work}/{name}.round*.json"):
        for result in json.load(open(path))["results"]:
            times.setdefault(result["command"], []).extend(result["times"])
    return {command: statistics.median(values) for command, values in times.items()}

missed = []
print(f"{'tree':<26}{'N':>4}{'synced s':>10}{'no-sync s':>11}{'sed s':>9}{'synced':>8}{'no-sync':>9}{'peak MB':>9}")
for name, label in (("small", "(a) 10,000 x 10 KB"), ("large", "(b) 100 x 10 MB")):
    results = medians(name)
    one = None
    for n in counts:
        synced = results[f"tarnwick-cli -j {n}"]
        ours = results[f"tarnwick-cli --no-sync -j {n}"]
        theirs = results[f"sed -P {n}"]
        peak = int(open(f"{work}/{name}.mem.{n}").read().split()[-1]) / 1024
        print(f"{label:<26}{n:>4}{synced:>10.3f}{ours:>11.3f}{theirs:>9.3f}{theirs / synced:>8.2f}"
              f"{theirs / ours:>9.2f}{peak:>9.1f}")
        if ours >= theirs:
            missed.append(f"{label}, -j {n}: tarnwick-cli --no-sync not faster than sed")
        if n in ("1", str(cores)) and synced > theirs:
            missed.append(f"{label}, -j {n}: the durable default slower than sed")
        if one is None:
            one = ours
        elif name == "large" and n == str(cores) and one / ours < 2:
            missed.append(f"{label}: all cores only {one / ours:.2f}x one core")
results = medians("small")
for n in counts:
    ours = results[f"rare tarnwick-cli -j {n}"]
    theirs = results[f"rare sed -P {n}"]
    print(f"{'(a) rare text, --no-sync':<26}{n:>4}{'':>10}{ours:>11.3f}{theirs:>9.3f}{'':>8}{theirs / ours:>9.2f}")
for line in missed:
    print("MISSED:", line)
sys.exit(3 if missed else 0)
PY
exit $status

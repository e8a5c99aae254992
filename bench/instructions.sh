#!/usr/bin/env bash
# Counts the instructions (callgrind) that tarnwick-cli spends on one seeded input, with its
# default block and with --block-size 128, for one binary or two versions side by side.
#
# Instruction counts hardly move with other work on the machine, so they compare two versions of
# our own code where wall-clock times on a busy machine cannot; they say nothing about system
# calls, which bench/run.sh times.
#
# Usage: bench/instructions.sh [--size MB] [--seed N] [--build-dir DIR] CLI [CLI2]
#   --size MB        input size in MB of 10^6 bytes (default 20)
#   --seed N         seed of the input (default 1)
#   --build-dir DIR  where bench_make_input is built (default build/native)
# With CLI2 it prints CLI2's counts as a share of CLI's, and checks that both give the same output.
# Prints the ten costliest functions of the (last) binary with the default block.
# Exit status: 0 done; 1 a tool or a run failed, or the outputs differ; 2 usage error.
set -euo pipefail

readonly kLiteral="Tarnwick-42"
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
size_mb=20
seed=1
build_dir="$repo/build/native"
clis=()

die() { echo "instructions: $*" >&2; exit 1; }
usage() { echo "instructions: $*" >&2; echo "usage: bench/instructions.sh [--size MB] [--seed N] [--build-dir DIR] CLI [CLI2]" >&2; exit 2; }

while [ $# -gt 0 ]; do
  case $1 in
    --size | --seed | --build-dir)
      [ $# -ge 2 ] || usage "$1 needs a value"
      case $1 in --size) size_mb=$2 ;; --seed) seed=$2 ;; --build-dir) build_dir=$2 ;; esac
      shift 2 ;;
    -*) usage "unknown option $1" ;;
    *) clis+=("$1"); shift ;;
  esac
done
[ ${#clis[@]} -ge 1 ] && [ ${#clis[@]} -le 2 ] || usage "give one or two tarnwick-cli binaries"
[[ $size_mb =~ ^[1-9][0-9]*$ && $seed =~ ^[0-9]+$ ]] || usage "--size and --seed take whole numbers"
command -v valgrind >/dev/null && command -v callgrind_annotate >/dev/null || die "missing valgrind (run: sudo bash tools/setup.sh)"
generator="$build_dir/bench/bench_make_input"
[ -x "$generator" ] || die "no bench_make_input at $generator (build: cmake --build $build_dir --target bench_make_input)"
for cli in "${clis[@]}"; do [ -x "$cli" ] || die "no tarnwick-cli at $cli"; done

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-instructions.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

stats=$("$generator" --size $((size_mb * 1000000)) --seed "$seed" --literal "$kLiteral" "$work/input.txt") ||
  die "bench_make_input failed"
lines=$(sed -n 's/.*lines=\([0-9]*\).*/\1/p' <<<"$stats")
echo "Input: $size_mb MB, seed $seed, $stats"

# count INDEX BLOCK: instructions of binary INDEX with BLOCK ("" for the default).
count() {
  local out="$work/cg.$1.${2:-default}"
  valgrind --tool=callgrind --callgrind-out-file="$out" "${clis[$1]}" --no-progress ${2:+--block-size "$2"} \
    --find "$kLiteral" --replace X "$work/input.txt" "$work/out.$1.${2:-default}" 2>/dev/null ||
    die "${clis[$1]} failed under callgrind"
  sed -n 's/^summary: *//p' "$out"
}

printf '%-12s' "block"
for i in "${!clis[@]}"; do printf '%24s' "binary $((i + 1)) Ir (per line)"; done
[ ${#clis[@]} -eq 1 ] || printf '%14s' "2 / 1"
echo
for block in "" 128; do
  printf '%-12s' "${block:-default}"
  counts=()
  for i in "${!clis[@]}"; do
    counts+=("$(count "$i" "$block")")
    printf '%16s (%5d)' "${counts[$i]}" $((counts[i] / lines))
  done
  if [ ${#clis[@]} -eq 2 ]; then
    printf '%14s' "$(python3 -c "print('%.3f' % (${counts[1]} / ${counts[0]}))")"
    cmp -s "$work/out.0.${block:-default}" "$work/out.1.${block:-default}" || die "the two binaries' outputs differ (block ${block:-default})"
  fi
  echo
done
for i in "${!clis[@]}"; do echo "binary $((i + 1)): ${clis[$i]}"; done

echo
echo "Costliest functions, binary ${#clis[@]}, default block:"
callgrind_annotate "$work/cg.$((${#clis[@]} - 1)).default" 2>/dev/null |
  sed -n '/^Ir *file:function/,$p' | sed -n '3,12p' | sed 's/ \[[^]]*\]$//'

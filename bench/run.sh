#!/usr/bin/env bash
# Times tarnwick-cli beside its peers and the floors, all in one run, and draws docs/speed.png.
#
# What it measures, and against what (every command doing `s/Tarnwick-42/X/`, the first match in
# each line, LC_ALL=C, reading a real file and writing a real file):
#   tarnwick-cli                 the keep layout (default), one thread
#   tarnwick-cli -j CORES        the keep layout on all cores
#   tarnwick-cli dialog          --layout dialog (CR LF lines, empty lines dropped)
#   floor                        bench/floor.c: the plain C program doing only this edit; every
#                                ratio is to it
#   cat                          a plain copy, for scale (the kernel copies with copy_file_range:
#                                no read/write peer)
#   sed, mawk, gawk, perl        the peers, doing the same edit
# on 100 MB inputs of about 40 B, 400 B and 40 KB lines with 0 %, 10 % and 100 % of the lines
# matching, a 1 GB input and one line of 150 to 250 MB. Each command runs --runs times, the runs
# of all commands interleaved so that noise is shared, each after `sync` so that the disk is idle;
# the best time counts. Every output is compared with sed's (the dialog layout's with sed's
# without empty lines, cat's with the input) before its time counts. Peak resident memory comes
# from /usr/bin/time -f %M. The dialog's own pattern is timed too: --layout dialog --block-size
# 128 beside dd bs=128.
#
# Targets: tarnwick-cli / floor <= 1.3 on every input; sed, mawk, gawk and perl each at least
# 1.5 x tarnwick-cli's time on every input; 1 GB: sed / tarnwick-cli -j CORES >= 10; dialog
# layout with 128-byte blocks / dd bs=128 <= 1.10; peak memory <= 16 MiB for tarnwick-cli.
#
# Usage: bench/run.sh [OPTIONS]   (--help prints this)
#   --runs N           runs per command (default 3)
#   --scale N          divide every input size by N, for a quick trial (default 1)
#   --seed N           seed of the generated inputs (default 1)
#   --build-dir DIR    native build with tarnwick-cli, bench_floor, bench_make_input (default build/native)
#   --cli PATH         the tarnwick-cli to time (default DIR/cli/tarnwick-cli)
#   --chart PATH       the chart to draw (default docs/speed.png); "none" for no chart
# The inputs live one at a time in a temporary folder under $TMPDIR (default /tmp), removed at
# the end; the largest needs about 3 GB free there.
#
# Exit status: 0 all targets met; 1 a tool, a binary or a run failed, or an output was wrong;
# 2 usage error; 3 the run completed but a target was missed.
# Needs python3, /usr/bin/time (GNU time), GNU sed, mawk, gawk, perl, gnuplot: tools/setup.sh installs them.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=3
scale=1
seed=1
build_dir="$repo/build/native"
cli=""
chart="$repo/docs/speed.png"

die() { echo "bench: $*" >&2; exit 1; }
usage() { echo "bench: $*" >&2; echo "usage: bench/run.sh [--runs N] [--scale N] [--seed N] [--build-dir DIR] [--cli PATH] [--chart PATH|none]" >&2; exit 2; }
is_number() { [[ $1 =~ ^[0-9]+$ ]]; }

while [ $# -gt 0 ]; do
  case $1 in -h | --help) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "${BASH_SOURCE[0]}"; exit 0 ;; esac
  [ $# -ge 2 ] || usage "$1 needs a value"
  case $1 in
    --runs) runs=$2 ;;
    --scale) scale=$2 ;;
    --seed) seed=$2 ;;
    --build-dir) build_dir=$2 ;;
    --cli) cli=$2 ;;
    --chart) chart=$2 ;;
    *) usage "unknown option $1" ;;
  esac
  shift 2
done
for n in "$runs" "$scale" "$seed"; do
  is_number "$n" || usage "not a whole number: $n"
done
[ "$runs" -ge 1 ] && [ "$scale" -ge 1 ] || usage "--runs and --scale must be at least 1"
[ -n "$cli" ] || cli="$build_dir/cli/tarnwick-cli"
generator="$build_dir/bench/bench_make_input"
floor="$build_dir/bench/bench_floor"

# Tools. Every peer is required: a table with a missing column compares nothing.
export LC_ALL=C
missing=()
for tool in python3 perl sed mawk gawk dd cat cmp grep; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
[ -x /usr/bin/time ] || missing+=("/usr/bin/time")
[ "$chart" = none ] || command -v gnuplot >/dev/null || missing+=("gnuplot")
awk_tool=mawk
[ ${#missing[@]} -eq 0 ] || die "missing: ${missing[*]} (run: sudo bash tools/setup.sh)"
# Captured first: with pipefail, grep -q closing a pipe early would fail the writer.
sed_version=$(sed --version 2>/dev/null || true)
[[ $sed_version == *"GNU sed"* ]] || die "sed is not GNU sed"
time_report=$(/usr/bin/time -f %M true 2>&1 || true)
[[ $time_report =~ ^[0-9]+$ ]] || die "/usr/bin/time is not GNU time (needs -f %M)"
[ -x "$cli" ] || die "no tarnwick-cli at $cli (build: cmake --preset native && cmake --build --preset native)"
[ -x "$generator" ] || die "no bench_make_input at $generator (build: cmake --build $build_dir --target bench_make_input)"
[ -x "$floor" ] || die "no bench_floor at $floor (build: cmake --build $build_dir --target bench_floor)"
cli=$(readlink -f "$cli")

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

section() { printf '\n== %s ==\n' "$1"; }

section "Machine"
cpu=$(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//' || true)
echo "CPU:        ${cpu:-unknown}"
echo "Cores:      $(nproc) online"
echo "Kernel:     $(uname -srm)"
echo "Load:       $(cut -d ' ' -f 1-3 /proc/loadavg) (other work on the machine widens the spread)"
echo "Memory:     $("$awk_tool" '/^MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)"
virt=$(lscpu 2>/dev/null | sed -n 's/^Hypervisor vendor: *//p' || true)
[ -z "$virt" ] || echo "Hypervisor: $virt"
echo "Temp dir:   $work ($(df -PT "$work" | "$awk_tool" 'NR == 2 { print $2 }'))"
echo "Peers:      ${sed_version%%$'\n'*}; perl $(perl -e 'printf "%vd", $^V'); mawk $(mawk -W version 2>&1 | head -n 1 | cut -d' ' -f2); $(gawk --version | head -n 1); $(dd --version | head -n 1)"

section "Build of tarnwick-cli"
echo "Binary:     $cli"
# The build folder is the nearest one up from the binary that holds a CMakeCache.txt.
cache_dir=$(dirname "$cli")
while [ "$cache_dir" != / ] && [ ! -f "$cache_dir/CMakeCache.txt" ]; do cache_dir=$(dirname "$cache_dir"); done
warnings=()
if [ -f "$cache_dir/CMakeCache.txt" ]; then
  cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$cache_dir/CMakeCache.txt" | head -n 1; }
  build_type=$(cache_value CMAKE_BUILD_TYPE)
  upper_type=$(tr '[:lower:]' '[:upper:]' <<<"$build_type")
  flags="$(cache_value CMAKE_CXX_FLAGS) $(cache_value "CMAKE_CXX_FLAGS_$upper_type")"
  compiler=$(cache_value CMAKE_CXX_COMPILER)
  echo "Build dir:  $cache_dir"
  echo "Build type: ${build_type:-(none)}"
  echo "Compiler:   $compiler ($("$compiler" --version 2>/dev/null | head -n 1))"
  echo "Flags:      ${flags# }"
  # The last -O wins, as it does for the compiler.
  opt=$(grep -oE '(^| )-O[0-9a-z]*' <<<"$flags" | tail -n 1 | tr -d ' ' || true)
  case ${opt:--O0} in -O0 | -Og) warnings+=("tarnwick-cli is not optimised (build type '${build_type:-none}', ${opt:-no -O})") ;; esac
  grep -qE '(^| )-DNDEBUG( |$)' <<<"$flags" || warnings+=("assertions are on (no -DNDEBUG in the build type's flags)")
  # The compile commands show what the engine and the CLI were really built with.
  if [ -f "$cache_dir/compile_commands.json" ]; then
    python3 - "$cache_dir/compile_commands.json" >"$work/objects.txt" <<'EOF'
import json, re, shlex, sys
seen = {}
for entry in json.load(open(sys.argv[1])):
    args = entry.get("arguments") or shlex.split(entry["command"])
    objects = [a for a in args if ".dir/" in a and a.endswith(".o")]
    target = re.search(r"CMakeFiles/([^/]+)\.dir/", objects[0]).group(1) if objects else ""
    if target not in ("tarnwick_engine", "tarnwick-cli") and not target.startswith("tarnwick_cli"):
        continue
    opts = [a for a in args if a.startswith("-O")]
    state = "%s %s %s" % (opts[-1] if opts else "-O0",
                          "NDEBUG" if "-DNDEBUG" in args else "asserts",
                          "sanitized" if any(a.startswith("-fsanitize") for a in args) else "plain")
    seen.setdefault(state, []).append(target)
for state, targets in sorted(seen.items()):
    print(state, len(targets), " ".join(sorted(set(targets))))
EOF
    while read -r o_flag ndebug sanitized count targets; do
      echo "Objects:    $count of $targets built with $o_flag, $ndebug, $sanitized"
      case $o_flag in -O0 | -Og) warnings+=("$targets: objects built without optimisation ($o_flag)") ;; esac
      [ "$ndebug" = NDEBUG ] || warnings+=("$targets: objects built with assertions")
      [ "$sanitized" = plain ] || warnings+=("$targets: objects built with sanitizers")
    done <"$work/objects.txt"
  fi
else
  warnings+=("no CMakeCache.txt above $cli: build type unknown")
fi
for w in ${warnings[@]+"${warnings[@]}"}; do echo "WARNING:    $w"; done

section "One run: $runs runs a command, inputs divided by $scale, seed $seed"
[ "$chart" = none ] && chart_args=() || chart_args=(--chart "$chart")
status=0
python3 "$repo/bench/speed.py" --cli "$cli" --floor "$floor" --generator "$generator" --work "$work" \
  --runs "$runs" --scale "$scale" --seed "$seed" "${chart_args[@]}" || status=$?

section "Summary"
if [ ${#warnings[@]} -gt 0 ]; then echo "The build warnings above make these figures unrepresentative."; fi
case $status in
  0) echo "All targets met." ;;
  3) echo "A target was missed (see MISSED above)." ;;
  *) echo "The run failed."; status=1 ;;
esac
exit "$status"

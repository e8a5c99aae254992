#!/usr/bin/env bash
# Times tarnwick-cli beside its peers and the copy floors on one seeded input, and measures its
# peak memory on a small and a large input.
#
# What it measures, and against what (all in one hyperfine run, each command writing a real file
# in the temporary folder, LC_ALL=C for every command):
#   tarnwick-cli --find LITERAL --replace X   the keep layout (default) with its default block;
#                                             --layout dialog with its default block and with
#                                             --block-size 128 (the dialog's pattern: one read()
#                                             and one write() per 128 bytes)
#   dd bs=128                                 a plain copy in 128-byte reads and writes: the floor
#                                             for the 128-byte pattern
#   cat                                       a plain copy: the floor for any rewrite
#   GNU sed 's/LITERAL/X/', perl -pe 's/LITERAL/X/', awk '{sub(/LITERAL/,"X")}1' (mawk, else gawk)
# The keep layout does exactly sed's job; the dialog layout drops the empty lines the peers keep.
# After the run the outputs are checked: the keep layout's must equal sed's, the dialog layout's
# sed's with its empty lines taken out, so the figures are never those of a wrong result.
#
# It prints the machine, the build of tarnwick-cli (warning when it is not optimised, or has
# assertions or sanitizers), hyperfine's own report, a table of times, MB/s, lines/s and ratios
# to tarnwick-cli's default block (from the medians, which a run slowed by other work on the
# machine hardly moves), the target ratios, and the peak resident memory (/usr/bin/time -v) of
# both block sizes on a small and a large input.
#
# Targets: GNU sed / tarnwick-cli default >= 3; tarnwick-cli 128 / dd bs=128 <= 1.15; the keep
# layout at least as fast as the dialog layout; for each block
# size, the peak memory on the small and on the large input the same within 2 MiB.
#
# Usage: bench/run.sh [OPTIONS]   (--help prints this)
#   --size MB          timed input, in MB of 10^6 bytes (default 160)
#   --mem-sizes A,B    inputs for the memory check, in MB (default 10,1000)
#   --seed N           seed of the generated inputs (default 1)
#   --line-length N    average length of a non-empty line, CR LF included (default 40)
#   --empty-percent P  share of empty lines (default 10)
#   --match-percent P  share of lines holding the literal (default 30)
#   --runs N           timed runs per command (default 7), after one warm-up run
#   --build-dir DIR    native build with tarnwick-cli and bench_make_input (default build/native)
#   --cli PATH         the tarnwick-cli to time (default DIR/cli/tarnwick-cli)
#   --keep DIR         also copy hyperfine's JSON and Markdown exports to DIR
# The inputs and outputs live in a temporary folder under $TMPDIR (default /tmp), removed at the
# end; the large memory input needs about twice its size free there.
#
# Exit status: 0 all targets met; 1 a tool, a binary or a run failed, or an output was wrong;
# 2 usage error; 3 the run completed but a target was missed.
# Needs hyperfine, /usr/bin/time (GNU time), python3, GNU sed, perl, awk: tools/setup.sh installs them.
set -euo pipefail

readonly kLiteral="Tarnwick-42"
readonly kReplacement="X"
readonly kMiB=$((1024 * 1024))

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
size_mb=160
mem_sizes="10,1000"
seed=1
line_length=40
empty_percent=10
match_percent=30
runs=7
build_dir="$repo/build/native"
cli=""
keep_dir=""

die() { echo "bench: $*" >&2; exit 1; }
usage() { echo "bench: $*" >&2; echo "usage: bench/run.sh [--size MB] [--mem-sizes A,B] [--seed N] [--line-length N] [--empty-percent P] [--match-percent P] [--runs N] [--build-dir DIR] [--cli PATH] [--keep DIR]" >&2; exit 2; }
is_number() { [[ $1 =~ ^[0-9]+$ ]]; }

while [ $# -gt 0 ]; do
  case $1 in -h | --help) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "${BASH_SOURCE[0]}"; exit 0 ;; esac
  [ $# -ge 2 ] || usage "$1 needs a value"
  case $1 in
    --size) size_mb=$2 ;;
    --mem-sizes) mem_sizes=$2 ;;
    --seed) seed=$2 ;;
    --line-length) line_length=$2 ;;
    --empty-percent) empty_percent=$2 ;;
    --match-percent) match_percent=$2 ;;
    --runs) runs=$2 ;;
    --build-dir) build_dir=$2 ;;
    --cli) cli=$2 ;;
    --keep) keep_dir=$2 ;;
    *) usage "unknown option $1" ;;
  esac
  shift 2
done
for n in "$size_mb" "$seed" "$line_length" "$empty_percent" "$match_percent" "$runs"; do
  is_number "$n" || usage "not a whole number: $n"
done
[ "$size_mb" -ge 1 ] && [ "$runs" -ge 2 ] || usage "--size must be at least 1 and --runs at least 2"
IFS=, read -r mem_small_mb mem_large_mb extra <<<"$mem_sizes"
is_number "${mem_small_mb:-x}" && is_number "${mem_large_mb:-x}" && [ -z "${extra:-}" ] &&
  [ "$mem_small_mb" -ge 1 ] || usage "--mem-sizes wants two sizes in MB, e.g. 10,1000"
[ -n "$cli" ] || cli="$build_dir/cli/tarnwick-cli"
generator="$build_dir/bench/bench_make_input"

# Tools. Every peer is required: a table with a missing column compares nothing.
export LC_ALL=C
missing=()
for tool in hyperfine python3 perl sed dd cat cmp grep; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
[ -x /usr/bin/time ] || missing+=("/usr/bin/time")
if command -v mawk >/dev/null; then awk_tool=mawk; elif command -v gawk >/dev/null; then awk_tool=gawk; else missing+=("mawk or gawk"); fi
[ ${#missing[@]} -eq 0 ] || die "missing: ${missing[*]} (run: sudo bash tools/setup.sh)"
# Captured first: with pipefail, grep -q closing a pipe early would fail the writer.
sed_version=$(sed --version 2>/dev/null || true)
[[ $sed_version == *"GNU sed"* ]] || die "sed is not GNU sed"
time_report=$(/usr/bin/time -v true 2>&1 || true)
[[ $time_report == *"Maximum resident set size"* ]] || die "/usr/bin/time is not GNU time (needs -v)"
[ -x "$cli" ] || die "no tarnwick-cli at $cli (build: cmake --preset native && cmake --build --preset native)"
[ -x "$generator" ] || die "no bench_make_input at $generator (build: cmake --build $build_dir --target bench_make_input)"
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
echo "Peers:      ${sed_version%%$'\n'*}; perl $(perl -e 'printf "%vd", $^V'); $awk_tool; $(dd --version | head -n 1); $(hyperfine --version)"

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

# make_input NAME MB: writes $work/NAME and sets input_bytes and input_lines.
make_input() {
  local stats
  stats=$("$generator" --size $(($2 * 1000000)) --seed "$seed" --line-length "$line_length" \
    --empty-percent "$empty_percent" --match-percent "$match_percent" --literal "$kLiteral" "$work/$1") ||
    die "bench_make_input failed"
  input_bytes=$(sed -n 's/.*bytes=\([0-9]*\).*/\1/p' <<<"$stats")
  input_lines=$(sed -n 's/.*lines=\([0-9]*\).*/\1/p' <<<"$stats")
  echo "Input:      $1, $stats"
}

section "Timed run: $size_mb MB, seed $seed, $runs runs after 1 warm-up"
make_input timed.txt "$size_mb"
timed_bytes=$input_bytes
timed_lines=$input_lines
q() { printf '%q' "$1"; }
in=$(q "$work/timed.txt")
out() { q "$work/out.$1"; }
tarnwick="$(q "$cli") --no-progress --find $kLiteral --replace $kReplacement"
names=(
  "tarnwick-cli"
  "tarnwick-cli --layout dialog"
  "tarnwick-cli --block-size 128"
  "dd bs=128"
  "cat"
  "sed"
  "perl -pe"
  "$awk_tool sub()"
)
commands=(
  "$tarnwick $in $(out tarnwick)"
  "$tarnwick --layout dialog $in $(out dialog)"
  "$tarnwick --layout dialog --block-size 128 $in $(out tarnwick128)"
  "dd if=$in of=$(out dd) bs=128 status=none"
  "cat $in > $(out cat)"
  "sed 's/$kLiteral/$kReplacement/' $in > $(out sed)"
  "perl -pe 's/$kLiteral/$kReplacement/' $in > $(out perl)"
  "$awk_tool '{ sub(/$kLiteral/, \"$kReplacement\") } 1' $in > $(out awk)"
)
outputs=(tarnwick dialog tarnwick128 dd cat sed perl awk)
hyperfine_args=(--style basic --warmup 1 --runs "$runs"
  --export-json "$work/times.json" --export-markdown "$work/times.md")
for i in "${!commands[@]}"; do
  # Each run starts without its old output, so no run pays for truncating the one before.
  hyperfine_args+=(--prepare "rm -f $(out "${outputs[$i]}")" -n "${names[$i]}" "${commands[$i]}")
done
hyperfine "${hyperfine_args[@]}" || die "hyperfine failed"
[ -z "$keep_dir" ] || { mkdir -p "$keep_dir" && cp "$work/times.json" "$work/times.md" "$keep_dir/"; }

# The job is the same for all: a wrong output would make its time meaningless.
grep -v -x $'\r' "$work/out.sed" >"$work/expected" || true
for o in dialog tarnwick128; do
  cmp -s "$work/expected" "$work/out.$o" || die "out.$o differs from sed's output without its empty lines"
done
cmp -s "$work/out.sed" "$work/out.tarnwick" || die "the keep layout's output differs from sed's"
for o in dd cat; do cmp -s "$work/timed.txt" "$work/out.$o" || die "the $o copy differs from the input"; done
for o in perl awk; do cmp -s "$work/out.sed" "$work/out.$o" || die "the $o output differs from sed's"; done
echo "Outputs:    checked (keep layout = sed; dialog layout, both blocks = sed without empty lines; copies = input; perl, awk = sed)"
rm -f "$work"/out.* "$work/expected"

section "Throughput ($timed_bytes bytes, $timed_lines lines; MB = 10^6 bytes)"
python3 - "$work/times.json" "$timed_bytes" "$timed_lines" >"$work/ratios.txt" <<'EOF'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
size, lines = int(sys.argv[2]), int(sys.argv[3])
# Medians: a run slowed by other work on the machine moves the mean, hardly the median.
median = {r["command"]: r["median"] for r in results}
base = median["tarnwick-cli"]
print("%-30s %8s %8s %8s %8s %8s %10s" % ("command", "median s", "mean s", "+- s", "min s", "MB/s", "Mlines/s"),
      "  x default")
for r in results:
    print("%-30s %8.3f %8.3f %8.3f %8.3f %8.0f %10.2f %12.2f" % (r["command"], r["median"], r["mean"], r["stddev"] or 0,
          r["min"], size / r["median"] / 1e6, lines / r["median"] / 1e6, r["median"] / base))
awk = next(name for name in median if name.endswith("sub()"))
sed_ratio = median["sed"] / base
dd_ratio = median["tarnwick-cli --block-size 128"] / median["dd bs=128"]
keep_ratio = base / median["tarnwick-cli --layout dialog"]
print("(MB/s, lines/s and ratios from the medians)")
print()
print("Targets")
print("  sed / tarnwick-cli default          = %6.2f   (target >= 3.00)  %s" % (sed_ratio, "met" if sed_ratio >= 3 else "MISSED"))
print("  tarnwick-cli 128 / dd bs=128        = %6.2f   (target <= 1.15)  %s" % (dd_ratio, "met" if dd_ratio <= 1.15 else "MISSED"))
print("  keep layout / dialog layout         = %6.2f   (target <= 1.00)  %s" % (keep_ratio, "met" if keep_ratio <= 1.0 else "MISSED"))
print("  (also: perl / default = %.2f, %s / default = %.2f, default / cat = %.2f)" %
      (median["perl -pe"] / base, awk, median[awk] / base, base / median["cat"]))
EOF
cat "$work/ratios.txt"
missed=0
grep -q MISSED "$work/ratios.txt" && missed=1
rm -f "$work/timed.txt"

section "Peak memory (Maximum resident set size, /usr/bin/time -v)"
# peak_kib NAME ARGS...: peak resident memory of tarnwick-cli, in KiB, on $work/NAME.
peak_kib() {
  local input=$1
  shift
  /usr/bin/time -v -o "$work/time.txt" "$cli" --no-progress --find "$kLiteral" --replace "$kReplacement" "$@" \
    "$work/$input" "$work/out.mem" || die "tarnwick-cli failed on $input"
  rm -f "$work/out.mem"
  sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): *//p' "$work/time.txt"
}
declare -A peak
for mb in "$mem_small_mb" "$mem_large_mb"; do
  make_input "mem-$mb.txt" "$mb"
  peak[default,$mb]=$(peak_kib "mem-$mb.txt")
  peak[128,$mb]=$(peak_kib "mem-$mb.txt" --block-size 128)
  rm -f "$work/mem-$mb.txt"
done
printf '%-30s %14s %14s %12s   %s\n' "block" "$mem_small_mb MB input" "$mem_large_mb MB input" "difference" "same within 2 MiB"
for block in default 128; do
  small=${peak[$block,$mem_small_mb]}
  large=${peak[$block,$mem_large_mb]}
  diff=$((large > small ? large - small : small - large))
  same=yes
  [ $((diff * 1024)) -le $((2 * kMiB)) ] || { same="NO (MISSED)"; missed=1; }
  label=$([ "$block" = default ] && echo "tarnwick-cli" || echo "tarnwick-cli --block-size 128")
  printf '%-30s %10s KiB %10s KiB %8s KiB   %s\n' "$label" "$small" "$large" "$diff" "$same"
done

section "Summary"
if [ ${#warnings[@]} -gt 0 ]; then echo "The build warnings above make these figures unrepresentative."; fi
if [ "$missed" = 0 ]; then echo "All targets met."; else echo "A target was missed (see MISSED above)."; exit 3; fi

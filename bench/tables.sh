# The pieces the hyperfine-table benchmarks share (bench/matching.sh, renames.sh, multiline.sh,
# encodings.sh, sparse.sh, previews.sh), sourced after the script sets bench_name and the
# defaults of size_mb, seed, runs and build_dir; run_table and same use $work, $runs and the rows
# array.

fail() { echo "$bench_name bench: $*" >&2; exit 1; }
usage() { echo "$bench_name bench: $*" >&2; sed -n '/^# Usage/,/^# Exit/p' "$0" | sed 's/^# //' >&2; exit 2; }
show_help() { sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; }

# Reads --size, --seed, --runs, --build-dir and --cli into size_mb, seed, runs, build_dir and cli;
# an option of the script's own goes to its bench_option NAME VALUE, which fails for a name it does
# not know. The numbers must be positive; cli defaults to the build's.
read_options() {
  while [ $# -gt 0 ]; do
    case $1 in -h | --help) show_help; exit 0 ;; esac
    [ $# -ge 2 ] || usage "$1 needs a value"
    case $1 in
      --size) size_mb=$2 ;; --seed) seed=$2 ;; --runs) runs=$2 ;; --build-dir) build_dir=$2 ;; --cli) cli=$2 ;;
      *) declare -F bench_option >/dev/null && bench_option "$1" "$2" || usage "unknown option $1" ;;
    esac
    shift 2
  done
  positive "$size_mb" "$seed" "$runs"
  cli=${cli:-$build_dir/cli/tarnwick-cli}
}
positive() { local n; for n; do [[ $n =~ ^[1-9][0-9]*$ ]] || usage "not a positive number: $n"; done; }
# Every tool named is on PATH; sed must be GNU sed where it is one of them.
need_tools() {
  local tool
  for tool; do command -v "$tool" >/dev/null || fail "$tool is missing (tools/setup.sh)"; done
  case " $* " in *" sed "*) [[ $(sed --version 2>/dev/null) == *"GNU sed"* ]] || fail "sed is not GNU sed" ;; esac
}

# The machine, the build and the peers, with a warning when the build is not optimised.
print_header() {  # print_header CLI BUILD_TYPE PEERS
  echo "Machine: $(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) cores, load $(cut -d ' ' -f 1 /proc/loadavg)"
  echo "Build:   $1 (${2:-unknown build type})"
  case $2 in Release | RelWithDebInfo) ;; *) echo "WARNING: not an optimised build; the figures mean little" ;; esac
  echo "Peers:   $3"
}

run_table() {  # run_table NAME (then pairs of command name and command, set in rows; prepare, when set, before each run)
  local args=(--style basic --warmup 1 --runs "$runs" --export-json "$work/$1.json")
  [ -z "${prepare:-}" ] || args+=(--prepare "$prepare")
  local i
  for ((i = 0; i < ${#rows[@]}; i += 2)); do args+=(-n "${rows[i]}" "${rows[i + 1]}"); done
  hyperfine "${args[@]}" >"$work/$1.log" || { cat "$work/$1.log"; fail "hyperfine failed"; }
}
same() { cmp -s "$work/$1" "$work/$2" || fail "$1 differs from $2"; }

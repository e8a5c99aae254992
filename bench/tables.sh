# The pieces the hyperfine-table benchmarks share (bench/matching.sh, bench/renames.sh), sourced
# after the script sets bench_name; run_table and same use $work, $runs and the rows array.

fail() { echo "$bench_name bench: $*" >&2; exit 1; }
usage() { echo "$bench_name bench: $*" >&2; sed -n '/^# Usage/,/^# Exit/p' "$0" | sed 's/^# //' >&2; exit 2; }
show_help() { sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; }

# The machine, the build and the peers, with a warning when the build is not optimised.
print_header() {  # print_header CLI BUILD_TYPE PEERS
  echo "Machine: $(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) cores, load $(cut -d ' ' -f 1 /proc/loadavg)"
  echo "Build:   $1 (${2:-unknown build type})"
  case $2 in Release | RelWithDebInfo) ;; *) echo "WARNING: not an optimised build; the figures mean little" ;; esac
  echo "Peers:   $3"
}

run_table() {  # run_table NAME (then pairs of command name and command, set in rows)
  local args=(--style basic --warmup 1 --runs "$runs" --export-json "$work/$1.json")
  local i
  for ((i = 0; i < ${#rows[@]}; i += 2)); do args+=(-n "${rows[i]}" "${rows[i + 1]}"); done
  hyperfine "${args[@]}" >"$work/$1.log" || { cat "$work/$1.log"; fail "hyperfine failed"; }
}
same() { cmp -s "$work/$1" "$work/$2" || fail "$1 differs from $2"; }

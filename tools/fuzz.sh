#!/usr/bin/env bash
# Builds the fuzz targets (preset `fuzz`) and runs every one of them at once for SECONDS each
# (default 60), starting from the seeds in fuzz/corpus/TARGET and the inputs found so far in
# build/fuzz/corpus/TARGET. First each kept regression input in fuzz/regressions/TARGET is run
# once. A failing input is written to fuzz/regressions/TARGET/, to be kept with the fix.
#
#     tools/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds=${1:-60}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

targets=(fuzz_line_reader fuzz_rewriter fuzz_job fuzz_keep_layout fuzz_arguments fuzz_matching)
pids=()
for target in "${targets[@]}"; do
  program=build/fuzz/fuzz/$target
  found=build/fuzz/corpus/$target
  kept=fuzz/regressions/$target
  mkdir -p "$found" "$kept"
  : >"build/fuzz/$target.log"
  (
    set -e
    if compgen -G "$kept/*" >/dev/null; then "$program" "$kept"/* >>"build/fuzz/$target.log" 2>&1; fi
    "$program" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$kept/" "$found" "fuzz/corpus/$target" >>"build/fuzz/$target.log" 2>&1
  ) &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  if wait "${pids[$i]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "build/fuzz/${targets[$i]}.log" | grep -o '[0-9]*$' | tail -n 1 || true)
    echo "fuzz: ${targets[$i]}: ${runs:-?} runs, no failure"
  else
    echo "fuzz: ${targets[$i]} FAILED; see build/fuzz/${targets[$i]}.log and fuzz/regressions/${targets[$i]}/" >&2
    tail -n 30 "build/fuzz/${targets[$i]}.log" >&2
    failed=1
  fi
done
exit $failed

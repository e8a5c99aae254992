#!/usr/bin/env bash
# Times tarnwick-cli --multiline beside perl reading the whole input (-0777), on seeded inputs in
# one hyperfine run per table, and measures the peak memory of spans that never close.
#
# What it measures, and against what (LC_ALL=C, every command writing a real file):
#   HTML comments, every one deleted:   --multiline -g --begin '<!--' --end '-->' --delete
#                                       -E the same as (?s)<!--.*?-->, perl s/<!--.*?-->//gs
#   C comments, every one deleted:      --begin '/*' --end '*/', perl s{/\*.*?\*/}{}gs
#   managed blocks, every one replaced: --begin '# BEGIN app' --end '# END app', perl the same
#   floor: tarnwick-cli -g --find on the same input line by line (a literal that never occurs)
# Every output is compared with perl's before a figure is shown.
#   Peak resident memory (/usr/bin/time %M) of a span begun at the start of the input and never
#   closed, from the regular file (read again from its begin) and from a pipe (given up at
#   --max-span), literal and -E.
#
# Targets: perl / tarnwick-cli > 1 on every table; peak memory < 32 MB from a file and < 64 MB
# from a pipe.
#
# Usage: bench/multiline.sh [--size MB] [--seed N] [--runs N] [--build-dir DIR] [--cli PATH]
#   --size MB       each input (default 100)        --seed N   of the inputs (default 1)
#   --runs N        timed runs a command (default 5)  --build-dir DIR  (default build/native)
#   --cli PATH      the tarnwick-cli to time (default DIR/cli/tarnwick-cli)
# Exit status: 0 targets met; 1 a tool or run failed or an output was wrong; 2 usage; 3 missed.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
size_mb=100
seed=1
runs=5
build_dir="$repo/build/native"
cli=""

bench_name=multiline
# shellcheck source=bench/tables.sh
source "$repo/bench/tables.sh"

read_options "$@"
export LC_ALL=C
need_tools hyperfine perl python3 cmp
[ -x /usr/bin/time ] || fail "/usr/bin/time is missing (tools/setup.sh)"
[ -x "$cli" ] || fail "build first: cmake --preset native && cmake --build --preset native"
cli=$(readlink -f "$cli")
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build_dir/CMakeCache.txt" 2>/dev/null || true)

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-multiline.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
echo "Machine: $(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) cores, load $(cut -d ' ' -f 1 /proc/loadavg)"
echo "Build:   $cli (${build_type:-unknown build type})"
case $build_type in Release | RelWithDebInfo) ;; *) echo "WARNING: not an optimised build; the figures mean little" ;; esac
echo "Peers:   perl $(perl -e 'printf "%vd", $^V'); $(hyperfine --version)"

# Lines of 20 to 100 bytes, CR LF in a tenth of them; every 40th line on average opens a comment
# or block of 1 to 12 lines.
python3 - "$work" "$size_mb" "$seed" <<'EOF'
import random, sys
work, size, seed = sys.argv[1], int(sys.argv[2]) * 1000000, int(sys.argv[3])
kinds = {"html": ("<!-- ", " -->"), "c": ("/* ", " */"), "blocks": ("# BEGIN app\n", "# END app\n")}
for name, (begin, end) in kinds.items():
    rand = random.Random(seed)
    words = ["alpha", "beta", "gamma", "delta", "x=1;", "<p>", "int", "value"]
    out, total = [], 0
    while total < size:
        line = " ".join(rand.choice(words) for _ in range(rand.randint(3, 14)))
        line += "\r\n" if rand.random() < 0.1 else "\n"
        if rand.random() < 0.025:
            body = "".join("  note %d\n" % i for i in range(rand.randint(0, 11)))
            line = begin + body + end + ("\n" if not end.endswith("\n") else "") + line
        out.append(line)
        total += len(line)
    open("%s/%s.txt" % (work, name), "w", newline="").write("".join(out))
EOF

t="$cli --no-progress --multiline -g"
rows=(
  "html literal span" "$t --begin '<!--' --end '-->' --delete $work/html.txt $work/o.html"
  "html -E" "$t -E --find '(?s)<!--.*?-->' --delete $work/html.txt $work/e.html"
  "html perl -0777" "perl -0777 -pe 's/<!--.*?-->//gs' $work/html.txt > $work/p.html"
  "c literal span" "$t --begin '/*' --end '*/' --delete $work/c.txt $work/o.c"
  "c perl -0777" "perl -0777 -pe 's{/\\*.*?\\*/}{}gs' $work/c.txt > $work/p.c"
  "blocks literal span" "$t --begin '# BEGIN app' --end '# END app' --replace X $work/blocks.txt $work/o.blocks"
  "blocks perl -0777" "perl -0777 -pe 's/# BEGIN app.*?# END app/X/gs' $work/blocks.txt > $work/p.blocks"
  "floor: line by line" "$cli --no-progress -g --find Tarnwick-42 --replace X $work/html.txt $work/o.floor"
)
args=(--style basic --warmup 1 --runs "$runs" --export-json "$work/times.json")
for ((i = 0; i < ${#rows[@]}; i += 2)); do args+=(-n "${rows[i]}" "${rows[i + 1]}"); done
hyperfine "${args[@]}" >"$work/times.log" || { cat "$work/times.log"; fail "hyperfine failed"; }
same o.html p.html && same e.html p.html && same o.c p.c && same o.blocks p.blocks
echo "Outputs: every tarnwick-cli output equals perl's"

# A span begun at the start and never closed, with no other marker after it (an expression left
# open at many places is tried again from each: see the manual).
{ printf 'head\n<!--'; tr -d '<>' <"$work/html.txt"; } >"$work/open.txt"
peak() {  # peak NAME COMMAND...: prints the resident peak in KB, and checks the bytes stayed
  /usr/bin/time -f %M -o "$work/peak" "$@" 2>/dev/null >"$work/o.open" || true
  cmp -s "$work/o.open" "$work/open.txt" || fail "$1: an unclosed span changed the bytes"
  cat "$work/peak"
}
open_file=$(peak "$cli" --no-progress --multiline --begin '<!--' --end '-->' --delete "$work/open.txt")
open_file_e=$(peak "$cli" --no-progress --multiline -E --find '(?s)<!--.*?-->' --delete "$work/open.txt")
open_pipe=$(peak sh -c "cat '$work/open.txt' | '$cli' --no-progress --multiline --begin '<!--' --end '-->' --delete")
open_pipe_e=$(peak sh -c "cat '$work/open.txt' | '$cli' --no-progress --multiline -E --find '(?s)<!--.*?-->' --delete")

python3 - "$work" "$size_mb" "$open_file" "$open_file_e" "$open_pipe" "$open_pipe_e" <<'EOF'
import json, sys
work, size = sys.argv[1], int(sys.argv[2])
peaks = [int(v) / 1024 for v in sys.argv[3:7]]
median = {r["command"]: r["median"] for r in json.load(open(work + "/times.json"))["results"]}
print("\n%-24s %9s %9s" % ("command", "seconds", "MB/s"))
for name, seconds in median.items():
    print("%-24s %9.3f %9.0f" % (name, seconds, size / seconds))
missed = []
for kind, ours in (("html", "html literal span"), ("html", "html -E"), ("c", "c literal span"),
                   ("blocks", "blocks literal span")):
    ratio = median["%s perl -0777" % kind] / median[ours]
    print("perl -0777 / %-20s %6.2f   (target > 1)" % (ours, ratio))
    if ratio <= 1:
        missed.append(ours)
print("\nPeak memory of a span never closed, %d MB input:" % size)
for label, mb, limit in (("file, literal span (read again)", peaks[0], 32), ("file, -E (given up)", peaks[1], 32),
                         ("pipe, literal span (given up)", peaks[2], 64), ("pipe, -E (given up)", peaks[3], 64)):
    print("  %-34s %6.1f MB   (target < %d)" % (label, mb, limit))
    if mb >= limit:
        missed.append(label)
if missed:
    print("MISSED: " + ", ".join(missed))
    sys.exit(3)
EOF

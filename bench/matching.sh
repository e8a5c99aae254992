#!/usr/bin/env bash
# Times tarnwick-cli's regular expressions and many-literal maps beside GNU sed and perl, on one
# seeded input, in one hyperfine run per table so that the rows share the machine's noise.
#
# What it measures, and against what (LC_ALL=C, every command writing a real file):
#   Expressions, first match per line:
#     tarnwick-cli --find Tarnwick-42               the plain literal: the floor for the next row
#     tarnwick-cli -E --find 'Tarnwick-\d+'         an expression with a literal prefix
#     tarnwick-cli -E --find '[T]arnwick-(\d+)'     one without (the class hides the prefix)
#     sed -E and perl -pe with the same two edits
#   Many literals, every occurrence:
#     tarnwick-cli --map PAIRS                      KEYS pairs (default 10,000), one of them
#                                                   Tarnwick-42, the others never in the text
#     tarnwick-cli -g --find Tarnwick-42            the one literal that occurs: the floor
#     sed -f with the same pairs as KEYS s///g commands, on a small slice of the input (it
#     takes about a minute a MB), beside tarnwick-cli --map on the same slice
#   Frequent candidates, on a second input of the same size made of words: a vocabulary of 1,000
#   words, one in ten beginning with "foo" (half of those followed by digits), drawn evenly:
#     tarnwick-cli -g --find foo                    the plain literal: the floor for the next row
#     tarnwick-cli -E -g --find 'foo\d+'            stops at about one word in ten
#     sed -E and perl -pe with the same edit
#     tarnwick-cli --map PAIRS                      KEYS pairs: Tarnwick-42 and keys made of a
#                                                   vocabulary word's first bytes and one to three
#                                                   more letters, so that most words of the text
#                                                   run deep into the keys without completing one
#     tarnwick-cli -g --find Tarnwick-42            the one literal that occurs: the floor
# Every output is compared with sed's before a figure is shown.
#
# Targets: prefix expression / literal <= 1.5 on both inputs; sed -E and perl / tarnwick-cli > 1
# on every expression; map / one literal <= 3 on both inputs; sed -f / map (same slice) >= 50.
#
# Usage: bench/matching.sh [--size MB] [--slice KB] [--keys N] [--seed N] [--runs N]
#                          [--build-dir DIR] [--cli PATH]
#   --size MB       the timed input (default 100)      --slice KB  input of sed -f (default 200)
#   --keys N        pairs in the map (default 10000)   --seed N    of the input (default 1)
#   --runs N        timed runs a command (default 5)   --build-dir DIR  (default build/native)
#   --cli PATH      the tarnwick-cli to time (default DIR/cli/tarnwick-cli)
# Exit status: 0 targets met; 1 a tool or run failed or an output was wrong; 2 usage; 3 missed.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
size_mb=100
slice_kb=200
keys=10000
seed=1
runs=5
build_dir="$repo/build/native"
cli=""

bench_name=matching
# shellcheck source=bench/tables.sh
source "$repo/bench/tables.sh"

bench_option() {
  case $1 in --slice) slice_kb=$2 ;; --keys) keys=$2 ;; *) return 1 ;; esac
  positive "$2"
}
read_options "$@"
generator=$build_dir/bench/bench_make_input
export LC_ALL=C
need_tools hyperfine perl sed python3 cmp
[ -x "$cli" ] && [ -x "$generator" ] || fail "build first: cmake --preset native && cmake --build --preset native"
cli=$(readlink -f "$cli")
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build_dir/CMakeCache.txt" 2>/dev/null || true)

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-matching.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
print_header "$cli" "$build_type" "$(sed --version | head -n 1); perl $(perl -e 'printf "%vd", $^V'); $(hyperfine --version)"

"$generator" --size $((size_mb * 1000000)) --seed "$seed" --literal Tarnwick-42 "$work/in.txt" >"$work/in.stats" ||
  fail "bench_make_input failed"
head -c $((slice_kb * 1000)) "$work/in.txt" | sed '$d' >"$work/slice.txt"
echo "Input:   $size_mb MB, $(cat "$work/in.stats"); slice for sed -f: $(wc -c <"$work/slice.txt") bytes"
# The keys other than Tarnwick-42 hold a '-', which the generator never writes, so they never
# occur; the values hold none, so sed's later commands cannot match inside an earlier value.
python3 - "$keys" "$work/pairs.tsv" "$work/pairs.sed" <<'EOF'
import random, sys
count, tsv, script = int(sys.argv[1]), sys.argv[2], sys.argv[3]
rand = random.Random(1)
keys, seen = ["Tarnwick-42"], {"Tarnwick-42"}
while len(keys) < count:
    key = "Key-" + "".join(rand.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(6))
    if key not in seen:
        seen.add(key)
        keys.append(key)
open(tsv, "w").write("".join("%s\tV%d\n" % (k, i) for i, k in enumerate(keys)))
open(script, "w").write("".join("s/%s/V%d/g\n" % (k, i) for i, k in enumerate(keys)))
EOF

# The words input: the expression's prefix begins one word in ten, and the keys begin as the
# words do. A key is kept only when it lies in no word and holds no space, so it never occurs.
python3 - "$keys" "$work/words.txt" "$work/words.tsv" <<'EOF'
import random, sys
count, vocabulary_file, tsv = int(sys.argv[1]), sys.argv[2], sys.argv[3]
rand = random.Random(2)
letters = "abcdefghijklmnopqrstuvwxyz"
def word(length):
    return "".join(rand.choice(letters + letters.upper()[:8]) for _ in range(length))
vocabulary = set()
while len(vocabulary) < 900:
    w = word(rand.randint(2, 10))
    if "foo" not in w.lower():
        vocabulary.add(w)
while len(vocabulary) < 950:
    vocabulary.add("foo" + str(rand.randint(0, 9999)))
while len(vocabulary) < 1000:
    vocabulary.add("foo" + word(rand.randint(1, 5)).lower())
vocabulary = sorted(vocabulary)
open(vocabulary_file, "w").write("".join(w + "\n" for w in vocabulary))
inside = {w[i:j] for w in vocabulary + ["Tarnwick-42"] for i in range(len(w)) for j in range(i + 1, len(w) + 1)}
keys, seen = ["Tarnwick-42"], {"Tarnwick-42"}
while len(keys) < count:
    w = rand.choice(vocabulary)
    key = w[:rand.randint(2, len(w))] + "".join(rand.choice(letters) for _ in range(rand.randint(1, 3)))
    if key not in seen and key not in inside:
        seen.add(key)
        keys.append(key)
open(tsv, "w").write("".join("%s\tV%d\n" % (k, i) for i, k in enumerate(keys)))
EOF
"$generator" --size $((size_mb * 1000000)) --seed "$seed" --literal Tarnwick-42 --words "$work/words.txt" \
  "$work/in.words" >"$work/in-words.stats" || fail "bench_make_input failed"
echo "Words:   $size_mb MB, $(cat "$work/in-words.stats")"

t="$cli --no-progress"
in=$work/in.txt

rows=(
  "literal" "$t --find Tarnwick-42 --replace X $in $work/o.lit"
  "regex prefix" "$t -E --find 'Tarnwick-\\d+' --replace X $in $work/o.pre"
  "sed -E prefix" "sed -E 's/Tarnwick-[0-9]+/X/' $in > $work/s.pre"
  "perl prefix" "perl -pe 's/Tarnwick-\\d+/X/' $in > $work/p.pre"
  "regex class" "$t -E --find '[T]arnwick-(\\d+)' --replace 'N\$1' $in $work/o.cls"
  "sed -E class" "sed -E 's/[T]arnwick-([0-9]+)/N\\1/' $in > $work/s.cls"
  "perl class" "perl -pe 's/[T]arnwick-(\\d+)/N\$1/' $in > $work/p.cls"
)
run_table regex
sed 's/Tarnwick-42/X/' "$in" >"$work/s.lit"
same o.lit s.lit && same o.pre s.pre && same p.pre s.pre && same o.cls s.cls && same p.cls s.cls

rows=(
  "map $keys pairs" "$t --map $work/pairs.tsv $in $work/o.map"
  "one literal -g" "$t -g --find Tarnwick-42 --replace V0 $in $work/o.one"
)
run_table map
sed 's/Tarnwick-42/V0/g' "$in" >"$work/s.one"
same o.map s.one && same o.one s.one

words=$work/in.words
rows=(
  "literal foo -g" "$t -g --find foo --replace X $words $work/o.wlit"
  "regex foo\\d+ -g" "$t -E -g --find 'foo\\d+' --replace X $words $work/o.wre"
  "sed -E foo\\d+ -g" "sed -E 's/foo[0-9]+/X/g' $words > $work/s.wre"
  "perl foo\\d+ -g" "perl -pe 's/foo\\d+/X/g' $words > $work/p.wre"
)
run_table words
sed 's/foo/X/g' "$words" >"$work/s.wlit"
same o.wlit s.wlit && same o.wre s.wre && same p.wre s.wre

rows=(
  "map $keys on words" "$t --map $work/words.tsv $words $work/o.wmap"
  "one literal on words" "$t -g --find Tarnwick-42 --replace V0 $words $work/o.wone"
)
run_table wordmap
sed 's/Tarnwick-42/V0/g' "$words" >"$work/s.wone"
same o.wmap s.wone && same o.wone s.wone

runs_before=$runs
runs=2
rows=(
  "map on slice" "$t --map $work/pairs.tsv $work/slice.txt $work/o.slice"
  "sed -f on slice" "sed -f $work/pairs.sed $work/slice.txt > $work/s.slice"
)
run_table slice
runs=$runs_before
same o.slice s.slice
echo "Outputs: every tarnwick-cli and perl output equals sed's"

python3 - "$work" "$size_mb" <<'EOF'
import json, sys
work, size = sys.argv[1], int(sys.argv[2])
median = {}
cpu = {}
for table in ("regex", "map", "words", "wordmap", "slice"):
    for r in json.load(open("%s/%s.json" % (work, table)))["results"]:
        median[r["command"]] = r["median"]
        cpu[r["command"]] = r["user"] + r["system"]
print()
# CPU seconds (user + system, means) move less than wall time when other work shares the machine.
print("%-22s %9s %8s %9s" % ("command (medians)", "seconds", "MB/s", "CPU s"))
for name, s in median.items():
    print("%-22s %9.3f %8s %9.3f" % (name, s, "" if "slice" in name else "%.0f" % (size / s), cpu[name]))
print("(CPU time: regex prefix / literal = %.2f, map / one literal = %.2f)" %
      (cpu["regex prefix"] / cpu["literal"],
       cpu[next(n for n in cpu if n.startswith("map ") and "slice" not in n and "words" not in n)] / cpu["one literal -g"]))
print("(CPU time on words: regex foo\\d+ / literal foo = %.2f, map / one literal = %.2f)" %
      (cpu["regex foo\\d+ -g"] / cpu["literal foo -g"],
       cpu[next(n for n in cpu if n.startswith("map ") and "words" in n)] / cpu["one literal on words"]))
checks = [
    ("regex prefix / literal", median["regex prefix"] / median["literal"], "<=", 1.5),
    ("sed -E / regex prefix", median["sed -E prefix"] / median["regex prefix"], ">", 1.0),
    ("perl / regex prefix", median["perl prefix"] / median["regex prefix"], ">", 1.0),
    ("sed -E / regex class", median["sed -E class"] / median["regex class"], ">", 1.0),
    ("perl / regex class", median["perl class"] / median["regex class"], ">", 1.0),
]
map_name = next(n for n in median if n.startswith("map ") and "slice" not in n and "words" not in n)
checks.append(("%s / one literal" % map_name, median[map_name] / median["one literal -g"], "<=", 3.0))
checks += [
    ("regex foo\\d+ / literal foo", median["regex foo\\d+ -g"] / median["literal foo -g"], "<=", 1.5),
    ("sed -E / regex foo\\d+", median["sed -E foo\\d+ -g"] / median["regex foo\\d+ -g"], ">", 1.0),
    ("perl / regex foo\\d+", median["perl foo\\d+ -g"] / median["regex foo\\d+ -g"], ">", 1.0),
]
word_map = next(n for n in median if n.startswith("map ") and "words" in n)
checks.append(("%s on words / one literal" % word_map.split(" on ")[0], median[word_map] / median["one literal on words"], "<=", 3.0))
checks.append(("sed -f / map (slice)", median["sed -f on slice"] / median["map on slice"], ">=", 50.0))
print()
print("Targets")
missed = False
for label, value, op, bound in checks:
    ok = {"<=": value <= bound, ">": value > bound, ">=": value >= bound}[op]
    missed |= not ok
    print("  %-34s = %8.2f   (target %s %.2f)  %s" % (label, value, op, bound, "met" if ok else "MISSED"))
sys.exit(3 if missed else 0)
EOF

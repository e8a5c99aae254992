#!/usr/bin/env bash
# Times tarnwick-cli on UTF-16 text beside the same text's UTF-8 edit, and beside the way other
# tools have to edit UTF-16 (iconv to UTF-8, sed, iconv back), on seeded inputs in one hyperfine
# run, and measures the peak memory of a UTF-16 edit.
#
# What it measures, and against what (every command writing a real file):
#   sparse: -g --find a word in about one line of 200; dense: -g --find a word in most lines
#   expression: -g -E 'v(al)ue' -> 'V$1UE', matched in the file's own units (PCRE2's 16-bit
#   library), the template's group copied from them;
#   sparse expression: -g -E 'rar(e)' -> 'RAR$1', only the lines holding the units of "rar" matched
#   folding: -g -I CAFÉ (Unicode's folding, an expression made of the literal); map: -g --map of two
#   pairs, one of them beyond ASCII, its hits found over a run of lines in their UTF-8 form
#   each as UTF-8, UTF-16 LE with its BOM and UTF-16 BE with its BOM, the text otherwise the same
#   (words with é, ß, ☃ and a character outside the BMP, CR LF in a tenth of the lines)
#   peer: iconv -f UTF-16 -t UTF-8 | sed s/../../g | iconv -f UTF-8 -t UTF-16 on the UTF-16 LE input
#   floors: cp of the UTF-8 and of the UTF-16 LE input (mostly ASCII text is twice the bytes in
#   UTF-16, so its copy alone may take more than 1.5 times the UTF-8 edit)
# Every UTF-16 output, decoded, is compared with the UTF-8 output, and that with sed's.
# The cost of Unicode's rules, in a second table: the same UTF-8 input edited by ASCII's rules
# (--encoding bytes) and by Unicode's (--encoding utf-8), beside GNU sed in the C and the C.UTF-8
# locale, each output compared with its sed's:
#   where the rules differ: -E -g 'na\w+' (classes: "naïve" is one word by Unicode's rules), -I -g
#   CAFÉ (folding: it is "café" too by Unicode's), -w -g caf (the word rule: "café" holds no word
#   caf by Unicode's; sed '\bcaf\b'), and the first on UTF-16 LE;
#   where they agree, so that the same matches are replaced: -E -g 'v(al)ue', -I -g VALUE, -w -g value.
#
# Targets: UTF-16 / UTF-8 time < 1.5 for each workload; peak memory of a UTF-16 edit < 32 MB. Where
# an edit runs at the speed of copying its file (sparse), the UTF-16 file's twice the bytes of
# mostly ASCII text bound the first: the ratio of copies is printed beside it.
#
# Usage: bench/encodings.sh [--size MB] [--seed N] [--runs N] [--build-dir DIR] [--cli PATH]
#   --size MB       the UTF-8 input (default 100)    --seed N   of the input (default 1)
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

bench_name=encodings
# shellcheck source=bench/tables.sh
source "$repo/bench/tables.sh"

read_options "$@"
need_tools hyperfine sed iconv python3 cmp
[ -x /usr/bin/time ] || fail "/usr/bin/time is missing (tools/setup.sh)"
[ -x "$cli" ] || fail "build first: cmake --preset native && cmake --build --preset native"
cli=$(readlink -f "$cli")
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build_dir/CMakeCache.txt" 2>/dev/null || true)

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-encodings.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
echo "Machine: $(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) cores, load $(cut -d ' ' -f 1 /proc/loadavg)"
echo "Build:   $cli (${build_type:-unknown build type})"
case $build_type in Release | RelWithDebInfo) ;; *) echo "WARNING: not an optimised build; the figures mean little" ;; esac
echo "Peers:   $(sed --version | head -1); $(iconv --version | head -1); $(hyperfine --version)"

# Lines of 3 to 14 words; "rare" in about one line of 200, "value" in most.
python3 - "$work" "$size_mb" "$seed" <<'PY'
import random, sys
work, size, seed = sys.argv[1], int(sys.argv[2]) * 1000000, int(sys.argv[3])
rand = random.Random(seed)
words = ["alpha", "beta", "café", "straße", "☃", "\U0001F600", "value", "x=1;", "naïve", "int"]
out, total = [], 0
while total < size:
    line = " ".join(rand.choice(words) for _ in range(rand.randint(3, 14)))
    if rand.random() < 0.005:
        line += " rare"
    line += "\r\n" if rand.random() < 0.1 else "\n"
    out.append(line)
    total += len(line.encode("utf-8"))
text = "".join(out)
open(work + "/u8.txt", "wb").write(text.encode("utf-8"))
open(work + "/le.txt", "wb").write(b"\xff\xfe" + text.encode("utf-16-le"))
open(work + "/be.txt", "wb").write(b"\xfe\xff" + text.encode("utf-16-be"))
PY

t="$cli --no-progress -g"
rows=()
for load in "sparse rare RARE" "dense value VALUE"; do
  set -- $load
  rows+=("$1 UTF-8" "$t --find $2 --replace $3 $work/u8.txt $work/$1.u8"
         "$1 UTF-16 LE" "$t --find $2 --replace $3 $work/le.txt $work/$1.le"
         "$1 UTF-16 BE" "$t --find $2 --replace $3 $work/be.txt $work/$1.be"
         "$1 sed (UTF-8)" "sed 's/$2/$3/g' $work/u8.txt > $work/$1.sed"
         "$1 iconv|sed|iconv" "iconv -f UTF-16 -t UTF-8 $work/le.txt | sed 's/$2/$3/g' | iconv -f UTF-8 -t UTF-16LE > $work/$1.peer")
done
rows+=("expression UTF-8" "$t -E --find 'v(al)ue' --replace 'V\$1UE' $work/u8.txt $work/expression.u8"
       "expression UTF-16 LE" "$t -E --find 'v(al)ue' --replace 'V\$1UE' $work/le.txt $work/expression.le"
       "expression UTF-16 BE" "$t -E --find 'v(al)ue' --replace 'V\$1UE' $work/be.txt $work/expression.be"
       "sparse expression UTF-8" "$t -E --find 'rar(e)' --replace 'RAR\$1' $work/u8.txt $work/rare.u8"
       "sparse expression UTF-16 LE" "$t -E --find 'rar(e)' --replace 'RAR\$1' $work/le.txt $work/rare.le"
       "folding UTF-8" "$t -I --find CAFÉ --replace X --encoding utf-8 $work/u8.txt $work/folding.u8"
       "folding UTF-16 LE" "$t -I --find CAFÉ --replace X $work/le.txt $work/folding.le"
       "map UTF-8" "$t --map $work/pairs.tsv $work/u8.txt $work/map.u8"
       "map UTF-16 LE" "$t --map $work/pairs.tsv $work/le.txt $work/map.le")
printf 'value\tVALUE\nstraße\tStraße\n' >"$work/pairs.tsv"
rows+=("copy UTF-8" "cp $work/u8.txt $work/copy.u8" "copy UTF-16 LE" "cp $work/le.txt $work/copy.le")
args=(--style basic --warmup 1 --runs "$runs" --export-json "$work/times.json")
for ((i = 0; i < ${#rows[@]}; i += 2)); do args+=(-n "${rows[i]}" "${rows[i + 1]}"); done
hyperfine "${args[@]}" >"$work/times.log" || { cat "$work/times.log"; fail "hyperfine failed"; }

python3 - "$work" <<'PY' || fail "an output differs"
import sys
work = sys.argv[1]
for load in ("sparse", "dense"):
    u8 = open("%s/%s.u8" % (work, load), "rb").read()
    if u8 != open("%s/%s.sed" % (work, load), "rb").read():
        sys.exit("%s: the UTF-8 output differs from sed's" % load)
    for name, mark, codec in (("le", b"\xff\xfe", "utf-16-le"), ("be", b"\xfe\xff", "utf-16-be")):
        data = open("%s/%s.%s" % (work, load, name), "rb").read()
        if not data.startswith(mark) or data[2:].decode(codec).encode("utf-8") != u8:
            sys.exit("%s: the UTF-16 %s output is not the UTF-8 output" % (load, name))
    if open("%s/%s.peer" % (work, load), "rb").read().decode("utf-16-le").encode("utf-8") != u8:
        sys.exit("%s: the iconv|sed|iconv output differs" % load)
u8 = open(work + "/expression.u8", "rb").read()
if u8 != open(work + "/dense.u8", "rb").read().replace(b"VALUE", b"ValUE"):
    sys.exit("expression: the UTF-8 output is not the dense edit with its group")
for name, codec in (("le", "utf-16-le"), ("be", "utf-16-be")):
    if open(work + "/expression." + name, "rb").read()[2:].decode(codec).encode("utf-8") != u8:
        sys.exit("expression: the UTF-16 %s output is not the UTF-8 output" % name)
u8 = open(work + "/rare.u8", "rb").read()
if u8 != open(work + "/sparse.u8", "rb").read().replace(b"RARE", b"RARe"):
    sys.exit("sparse expression: the UTF-8 output is not the sparse edit with its group")
if open(work + "/rare.le", "rb").read()[2:].decode("utf-16-le").encode("utf-8") != u8:
    sys.exit("sparse expression: the UTF-16 output is not the UTF-8 output")
for load, wanted in (("folding", ("café", "X")), ("map", ("value", "VALUE"))):
    u8 = open("%s/%s.u8" % (work, load), "rb").read()
    text = open(work + "/u8.txt", "rb").read().decode("utf-8")
    if load == "map":
        text = text.replace("straße", "Straße")
    if u8 != text.replace(*wanted).encode("utf-8"):
        sys.exit("%s: the UTF-8 output is not the text's edit" % load)
    if open("%s/%s.le" % (work, load), "rb").read()[2:].decode("utf-16-le").encode("utf-8") != u8:
        sys.exit("%s: the UTF-16 output is not the UTF-8 output" % load)
PY
echo "Outputs: every UTF-16 output is the UTF-8 output in UTF-16, which is sed's"

rows=()
for edit in "classes|-E --find 'na\\w+' --replace N|-E 's/na\\w+/N/g'" \
  "expression|-E --find 'v(al)ue' --replace 'V\$1UE'|-E 's/v(al)ue/V\\1UE/g'" \
  "folding|-I --find CAFÉ --replace X|'s/CAFÉ/X/gI'" "asciifolding|-I --find VALUE --replace X|'s/VALUE/X/gI'" \
  "word|-w --find caf --replace X|'s/\\bcaf\\b/X/g'" "wholeword|-w --find value --replace X|'s/\\bvalue\\b/X/g'"; do
  IFS='|' read -r name ours theirs <<<"$edit"
  rows+=("$name ASCII rules" "$t $ours --encoding bytes $work/u8.txt $work/$name.ascii"
         "$name Unicode rules" "$t $ours --encoding utf-8 $work/u8.txt $work/$name.unicode"
         "$name sed C" "LC_ALL=C sed $theirs $work/u8.txt > $work/$name.sed-c"
         "$name sed C.UTF-8" "LC_ALL=C.UTF-8 sed $theirs $work/u8.txt > $work/$name.sed-utf8")
done
rows+=("classes Unicode UTF-16 LE" "$t -E --find 'na\\w+' --replace N $work/le.txt $work/classes.le-unicode")
run_table rules
for name in classes expression folding asciifolding word wholeword; do
  same "$name.ascii" "$name.sed-c"
  same "$name.unicode" "$name.sed-utf8"
done
python3 - "$work" <<'PY' || fail "the UTF-16 expression's output is not the UTF-8 one"
import sys
work = sys.argv[1]
wide = open(work + "/classes.le-unicode", "rb").read()
sys.exit(wide[2:].decode("utf-16-le").encode("utf-8") != open(work + "/classes.unicode", "rb").read())
PY
echo "Outputs: each edit by ASCII's rules is sed's in the C locale, by Unicode's sed's in C.UTF-8"

/usr/bin/time -f %M -o "$work/peak" $t --find value --replace VALUE "$work/le.txt" "$work/peak.le"
peak_kb=$(cat "$work/peak")

python3 - "$work" "$size_mb" "$peak_kb" <<'PY'
import json, os, sys
work, size, peak = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]) / 1024
median = {r["command"]: r["median"] for r in json.load(open(work + "/times.json"))["results"]}
print("\n%-22s %9s %9s" % ("command", "seconds", "MB/s of text"))
for name, seconds in median.items():
    print("%-22s %9.3f %9.0f" % (name, seconds, size / seconds))
missed = []
for load in ("sparse", "dense"):
    for order in ("LE", "BE"):
        ratio = median["%s UTF-16 %s" % (load, order)] / median["%s UTF-8" % load]
        print("%-6s UTF-16 %s / UTF-8        %6.2f   (target < 1.5)" % (load, order, ratio))
        if ratio >= 1.5:
            missed.append("%s UTF-16 %s" % (load, order))
    floors = (median["%s UTF-16 LE" % load] / median["copy UTF-16 LE"]) / (median["%s UTF-8" % load] /
                                                                          median["copy UTF-8"])
    print("%-6s (UTF-16 LE / its copy) / (UTF-8 / its copy) %6.2f" % (load, floors))
    peer = median["%s iconv|sed|iconv" % load] / median["%s UTF-16 LE" % load]
    print("%-6s iconv|sed|iconv / UTF-16 LE %6.2f" % (load, peer))
print("copy   UTF-16 LE / UTF-8 copy   %6.2f   (the bytes alone)" % (median["copy UTF-16 LE"] / median["copy UTF-8"]))
for name in ("expression UTF-16 LE", "expression UTF-16 BE", "sparse expression UTF-16 LE", "folding UTF-16 LE",
             "map UTF-16 LE"):
    ratio = median[name] / median[name.replace("UTF-16 LE", "UTF-8").replace("UTF-16 BE", "UTF-8")]
    print("%-27s / UTF-8 %6.2f   (target < 1.5)" % (name, ratio))
    if ratio >= 1.5:
        missed.append(name)
rules = {r["command"]: r["median"] for r in json.load(open(work + "/rules.json"))["results"]}
print("\n%-30s %9s %9s" % ("command", "seconds", "MB/s of text"))
for name, seconds in rules.items():
    print("%-30s %9.3f %9.0f" % (name, seconds, size / seconds))
for name in ("classes", "expression", "folding", "asciifolding", "word", "wholeword"):
    unicode = rules["%s Unicode rules" % name]
    print("%-12s Unicode / ASCII rules %6.2f   sed C.UTF-8 / Unicode rules %6.2f   (no target)" %
          (name, unicode / rules["%s ASCII rules" % name], rules["%s sed C.UTF-8" % name] / unicode))
print("\nPeak memory of a dense UTF-16 LE edit, %d MB of text: %.1f MB   (target < 32)" % (size, peak))
if peak >= 32:
    missed.append("peak memory")
if missed:
    print("MISSED: " + ", ".join(missed))
    sys.exit(3)
PY

#!/usr/bin/env bash
# Times the renames that tarnwick-cli types the short way beside GNU sed and perl doing the same
# edit, on one seeded input of identifiers, in one hyperfine run per table so that the rows share
# the machine's noise.
#
# What it measures, and against what (LC_ALL=C, every command writing a real file):
#   Case styles, every occurrence:
#     tarnwick-cli -g get_user_name fetch_account_title      one literal: the floor for the next row
#     tarnwick-cli -k -g get_user_name fetch_account_title   all eleven styles in one pass
#     sed and perl with the eleven styles as eleven s///g commands
#   Case operators: tarnwick-cli -E -g 'get_(\w+)' 'GET_\U\1' beside sed -E and perl
#   Line limits: tarnwick-cli --where ERROR and --lines A:B beside sed's /ERROR/ and A,B addresses
# Every output is compared with sed's before a figure is shown.
#
# Targets: -k / one literal <= 3; sed / -k >= 1 and perl / -k >= 1; sed / tarnwick-cli > 1 for
# the case operators and both line limits.
#
# Usage: bench/renames.sh [--size MB] [--seed N] [--runs N] [--build-dir DIR] [--cli PATH]
#   --size MB       the timed input (default 40)       --seed N    of the input (default 1)
#   --runs N        timed runs a command (default 5)   --build-dir DIR  (default build/native)
#   --cli PATH      the tarnwick-cli to time (default DIR/cli/tarnwick-cli)
# Exit status: 0 targets met; 1 a tool or run failed or an output was wrong; 2 usage; 3 missed.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
size_mb=40
seed=1
runs=5
build_dir="$repo/build/native"
cli=""

bench_name=renames
# shellcheck source=bench/tables.sh
source "$repo/bench/tables.sh"

read_options "$@"
export LC_ALL=C
need_tools hyperfine perl sed python3 cmp
[ -x "$cli" ] || fail "build first: cmake --preset native && cmake --build --preset native"
cli=$(readlink -f "$cli")
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build_dir/CMakeCache.txt" 2>/dev/null || true)

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-renames.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
print_header "$cli" "$build_type" "$(sed --version | head -n 1); perl $(perl -e 'printf "%vd", $^V'); $(hyperfine --version)"

# Lines of code-like words: one in eight holds the name in one of its styles, one in twenty ERROR.
python3 - "$size_mb" "$seed" "$work/in.txt" "$work/styles.sed" <<'EOF'
import random, sys
size, seed, path, script = int(sys.argv[1]) * 1000000, int(sys.argv[2]), sys.argv[3], sys.argv[4]
rand = random.Random(seed)
styles = [("get_user_name", "fetch_account_title"), ("GET_USER_NAME", "FETCH_ACCOUNT_TITLE"),
          ("Get_User_Name", "Fetch_Account_Title"), ("get-user-name", "fetch-account-title"),
          ("GET-USER-NAME", "FETCH-ACCOUNT-TITLE"), ("Get-User-Name", "Fetch-Account-Title"),
          ("get user name", "fetch account title"), ("GET USER NAME", "FETCH ACCOUNT TITLE"),
          ("Get User Name", "Fetch Account Title"), ("getUserName", "fetchAccountTitle"),
          ("GetUserName", "FetchAccountTitle")]
words = ["int", "return", "value", "count", "index", "buffer", "if", "else", "for", "while", "user", "name",
         "get_value", "set_name", "=", "+", "(", ")", ";", "{", "}", "size_t", "result", "item"]
out, total = [], 0
while total < size:
    line = [rand.choice(words) for _ in range(rand.randint(3, 9))]
    if rand.random() < 0.125:
        line.insert(rand.randrange(len(line) + 1), rand.choice(styles)[0])
    if rand.random() < 0.05:
        line.append("ERROR")
    text = " ".join(line) + "\n"
    out.append(text)
    total += len(text)
open(path, "w").write("".join(out))
open(script, "w").write("".join("s/%s/%s/g\n" % pair for pair in styles))
EOF
lines=$(wc -l <"$work/in.txt")
from=$((lines / 4))
to=$((lines / 2))
echo "Input:   $(wc -c <"$work/in.txt") bytes, $lines lines; --lines $from:$to"

t="$cli --no-progress"
in=$work/in.txt
perl_styles=$(sed 's/$/;/' "$work/styles.sed" | tr -d '\n')

rows=(
  "one literal -g" "$t -g get_user_name fetch_account_title $in $work/o.lit"
  "preserve-case" "$t -k -g get_user_name fetch_account_title $in $work/o.k"
  "sed 11 s///g" "sed -f $work/styles.sed $in > $work/s.k"
  "perl 11 s///g" "perl -pe '$perl_styles' $in > $work/p.k"
)
run_table styles
sed 's/get_user_name/fetch_account_title/g' "$in" >"$work/s.lit"
same o.lit s.lit && same o.k s.k && same p.k s.k

rows=(
  "template \\U" "$t -E -g 'get_(\\w+)' 'GET_\\U\\1' $in $work/o.case"
  "sed -E \\U" "sed -E 's/get_(\\w+)/GET_\\U\\1/g' $in > $work/s.case"
  "perl \\U" "perl -pe 's/get_(\\w+)/GET_\\U\\1/g' $in > $work/p.case"
  "where" "$t --where ERROR -g user member $in $work/o.where"
  "sed /ERROR/" "sed '/ERROR/s/user/member/g' $in > $work/s.where"
  "lines" "$t --lines $from:$to -g user member $in $work/o.lines"
  "sed A,B" "sed '$from,${to}s/user/member/g' $in > $work/s.lines"
)
run_table limits
same o.case s.case && same p.case s.case && same o.where s.where && same o.lines s.lines
echo "Outputs: every tarnwick-cli and perl output equals sed's"

python3 - "$work" <<'EOF'
import json, sys
work = sys.argv[1]
median, cpu = {}, {}
for table in ("styles", "limits"):
    for r in json.load(open("%s/%s.json" % (work, table)))["results"]:
        median[r["command"]] = r["median"]
        cpu[r["command"]] = r["user"] + r["system"]
size = __import__("os").path.getsize(work + "/in.txt") / 1e6
print()
print("%-18s %9s %8s %9s" % ("command (medians)", "seconds", "MB/s", "CPU s"))
for name, s in median.items():
    print("%-18s %9.3f %8.0f %9.3f" % (name, s, size / s, cpu[name]))
checks = [
    ("-k / one literal", median["preserve-case"] / median["one literal -g"], "<=", 3.0),
    ("sed 11 s///g / -k", median["sed 11 s///g"] / median["preserve-case"], ">=", 1.0),
    ("perl 11 s///g / -k", median["perl 11 s///g"] / median["preserve-case"], ">=", 1.0),
    ("sed -E \\U / template", median["sed -E \\U"] / median["template \\U"], ">", 1.0),
    ("sed /ERROR/ / --where", median["sed /ERROR/"] / median["where"], ">", 1.0),
    ("sed A,B / --lines", median["sed A,B"] / median["lines"], ">", 1.0),
]
print()
print("Targets")
missed = False
for label, value, op, bound in checks:
    ok = {"<=": value <= bound, ">": value > bound, ">=": value >= bound}[op]
    missed |= not ok
    print("  %-26s = %8.2f   (target %s %.2f)  %s" % (label, value, op, bound, "met" if ok else "MISSED"))
sys.exit(3 if missed else 0)
EOF

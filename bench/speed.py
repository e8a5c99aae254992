#!/usr/bin/env python3
"""One table from one run: tarnwick-cli (keep layout on one thread and on all cores, the dialog
layout) beside the floor program, cat, GNU sed, mawk, gawk and perl, all doing the same edit
(`s/LITERAL/X/`, the first match in each line) on seeded inputs; every output is compared with
sed's before its time counts. Each command runs `--runs` times, interleaved with the others so that
noise on the machine is shared, and its best time is kept; the disk is made idle (`sync`) before
each timed run, so that no run pays for the writeback of the one before. Peak resident memory comes from
/usr/bin/time -f %M around each run.

Printed: seconds, the ratio to the floor, each peer's ratio to tarnwick-cli (one thread), peak
memory; then the targets. docs/speed.png (or --chart) draws the ratios to the floor as grouped
bars with gnuplot. Exit status 3 when a target is missed, 1 when a tool or an output is wrong.

Called by bench/run.sh, which prints the machine and the build first.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

LITERAL = "Tarnwick-42"
REPLACEMENT = "X"
MB = 1000 * 1000


def inputs(scale):
    """(name, bytes, average line length, matching percent)."""
    rows = []
    for length, label in ((40, "40 B"), (400, "400 B"), (40000, "40 KB")):
        for percent in (0, 10, 100):
            rows.append((f"{label} {percent}%", 100 * MB // scale, length, percent))
    rows.append(("1 GB, 400 B 10%", 1000 * MB // scale, 400, 10))
    # Lines come within a quarter of the length asked for, and the input ends with the first line
    # that reaches the size: one line of 150 to 250 MB.
    rows.append(("one 200 MB line", 150 * MB // scale, 200 * MB // scale, 100))
    return rows


def commands(tools, cores):
    cli, floor = tools["cli"], tools["floor"]
    edit = ["--no-progress", "--find", LITERAL, "--replace", REPLACEMENT]
    script = f"s/{LITERAL}/{REPLACEMENT}/"
    awk = '{ sub(/%s/, "%s") } 1' % (LITERAL, REPLACEMENT)
    return [
        # name, argv taking the input as its last argument, same as sed's output?
        ("tarnwick-cli", [cli] + edit, "sed"),
        (f"tarnwick-cli -j {cores}", [cli, "-j", str(cores)] + edit, "sed"),
        ("tarnwick-cli dialog", [cli, "--layout", "dialog"] + edit, "dialog"),
        ("floor", [floor, LITERAL, REPLACEMENT], "sed"),
        ("cat", ["cat"], "input"),
        ("sed", ["sed", script], "sed"),
        ("mawk", ["mawk", awk], "sed"),
        ("gawk", ["gawk", awk], "sed"),
        ("perl", ["perl", "-pe", script], "sed"),
    ]


# A peer that takes longer than this on one input (mawk on one huge line does) is stopped and
# shown as slower than the limit.
LIMIT = 60.0


def timed(argv, path, out_path, time_file):
    """(seconds, peak KiB); seconds is infinite when the run was stopped at LIMIT."""
    with open(out_path, "wb") as out:
        start = time.perf_counter()
        process = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", time_file] + argv + [path], stdout=out,
                                   stderr=subprocess.PIPE, env=dict(os.environ, LC_ALL="C"), start_new_session=True)
        try:
            _, stderr = process.communicate(timeout=LIMIT)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, 9)
            process.communicate()
            return float("inf"), 0
        seconds = time.perf_counter() - start
    if process.returncode != 0:
        raise RuntimeError(f"{argv[0]} failed on {path}: {stderr.decode(errors='replace')}")
    with open(time_file) as f:
        peak = int(f.read().split()[-1])
    return seconds, peak


def same_files(a, b):
    return subprocess.run(["cmp", "-s", a, b]).returncode == 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--generator", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--scale", type=int, default=1, help="divide every input size by this (quick trials)")
    parser.add_argument("--chart", default=None, help="the PNG to draw (default: none)")
    parser.add_argument("--seed", type=int, default=1)
    options = parser.parse_args()
    cores = os.cpu_count() or 1
    tools = {"cli": options.cli, "floor": options.floor}
    table = commands(tools, cores)
    names = [name for name, _, _ in table]
    work = options.work
    results = {}  # (input, command) -> (seconds, peak KiB)
    dd_ratio = None
    for label, size, length, percent in inputs(options.scale):
        path = os.path.join(work, "input.txt")
        empty = "0" if percent == 100 or length > 1000000 else "5"
        stats = subprocess.run([options.generator, "--size", str(size), "--seed", str(options.seed), "--line-length",
                                str(length), "--empty-percent", empty, "--match-percent", str(percent), "--literal",
                                LITERAL, path], capture_output=True, text=True, check=True).stdout.strip()
        print(f"{label:18} {stats}", flush=True)
        # The references: sed's output, and the same without empty lines for the dialog layout.
        expected = {"input": path, "sed": os.path.join(work, "sed.expected"),
                    "dialog": os.path.join(work, "dialog.expected")}
        with open(path, "rb") as f, open(expected["sed"], "wb") as g:
            subprocess.run(["sed", f"s/{LITERAL}/{REPLACEMENT}/"], stdin=f, stdout=g, check=True,
                           env=dict(os.environ, LC_ALL="C"))
        with open(expected["sed"], "rb") as f, open(expected["dialog"], "wb") as g:
            for line in f:
                if line not in (b"\r\n", b"\n"):
                    g.write(line.rstrip(b"\n").rstrip(b"\r") + b"\r\n")
        best = {}
        out = os.path.join(work, "out.txt")
        for run in range(options.runs):
            for name, argv, expect in table:
                if os.path.exists(out):
                    os.remove(out)
                if run > 0 and best[name][0] > LIMIT / 3:
                    continue  # one run of a slow peer says enough
                os.sync()
                seconds, peak = timed(argv, path, out, os.path.join(work, "time.txt"))
                if run == 0 and seconds != float("inf") and not same_files(out, expected[expect]):
                    print(f"bench: the output of {name} on {label} differs from {expect}'s", file=sys.stderr)
                    return 1
                old = best.get(name)
                best[name] = (min(old[0], seconds) if old else seconds, max(old[1], peak) if old else peak)
        os.remove(out)
        for name in ("sed", "dialog"):
            os.remove(expected[name])
        results.update({(label, name): value for name, value in best.items()})
        if label == "40 B 10%":
            dd_ratio = dialog_pattern(options, path, work)
        os.remove(path)
    return report(results, [row[0] for row in inputs(options.scale)], names, cores, dd_ratio, options.chart)


def dialog_pattern(options, path, work):
    """The dialog's pattern, one read and one write per 128 bytes, against dd bs=128; both write
    standard output into the same kind of file, as every command of the table does."""
    out = os.path.join(work, "out.128")
    best = {}
    for _ in range(options.runs):
        for name, argv in (("dialog 128", [options.cli, "--no-progress", "--layout", "dialog", "--block-size", "128",
                                           "--find", LITERAL, "--replace", REPLACEMENT, path]),
                           ("dd bs=128", ["dd", f"if={path}", "bs=128", "status=none"])):
            if os.path.exists(out):
                os.remove(out)
            with open(out, "wb") as f:
                os.sync()
                start = time.perf_counter()
                subprocess.run(argv, stdout=f, check=True)
                best[name] = min(best.get(name, 1e9), time.perf_counter() - start)
    os.remove(out)
    print(f"{'':18} dialog layout --block-size 128: {best['dialog 128']:.3f} s, dd bs=128: {best['dd bs=128']:.3f} s")
    return best["dialog 128"] / best["dd bs=128"]


def report(results, labels, names, cores, dd_ratio, chart):
    keep, parallel = names[0], names[1]
    peers = ["sed", "mawk", "gawk", "perl"]
    print()
    print("Seconds (best of the runs), ratio to the floor in brackets; peers also as their time / tarnwick-cli's")
    header = "%-18s" % "input" + "".join("%19s" % n for n in names)
    print(header)
    for label in labels:
        floor = results[(label, "floor")][0]
        cells = []
        for name in names:
            seconds = results[(label, name)][0]
            cells.append("%8.3f [%5.2f]" % (seconds, seconds / floor) if seconds != float("inf")
                         else "> %.0f s" % LIMIT)
        print("%-18s" % label + "".join("%19s" % c for c in cells))
    print()
    print("%-18s" % "peers / tarnwick" + "".join("%10s" % p for p in peers) + "%14s" % "sed / -j")
    for label in labels:
        base = results[(label, keep)][0]
        row = "".join("%10.2f" % (results[(label, p)][0] / base) if results[(label, p)][0] != float("inf")
                      else "%10s" % "> limit" for p in peers)
        print("%-18s" % label + row + "%14.2f" % (results[(label, "sed")][0] / results[(label, parallel)][0]))
    print()
    print("Peak resident memory, MiB (/usr/bin/time -f %M)")
    print(header)
    for label in labels:
        print("%-18s" % label + "".join("%19.1f" % (results[(label, n)][1] / 1024) for n in names))

    missed = []
    for label in labels:
        ratio = results[(label, keep)][0] / results[(label, "floor")][0]
        if ratio > 1.3:
            missed.append(f"{label}: tarnwick-cli / floor = {ratio:.2f} (target <= 1.30)")
        for p in peers:
            r = results[(label, p)][0] / results[(label, keep)][0]
            if r < 1.5:
                missed.append(f"{label}: {p} / tarnwick-cli = {r:.2f} (target >= 1.50)")
        for n in (keep, parallel):
            mib = results[(label, n)][1] / 1024
            if mib > 16:
                missed.append(f"{label}: {n} peak memory {mib:.1f} MiB (target <= 16)")
    big = [label for label in labels if label.startswith("1 GB")][0]
    speedup = results[(big, "sed")][0] / results[(big, parallel)][0]
    if speedup < 10:
        missed.append(f"{big}: sed / tarnwick-cli -j {cores} = {speedup:.2f} (target >= 10)")
    if dd_ratio is not None and dd_ratio > 1.10:
        missed.append(f"dialog layout --block-size 128 / dd bs=128 = {dd_ratio:.2f} (target <= 1.10)")
    print()
    print("Targets:")
    print(f"  dialog layout --block-size 128 / dd bs=128 = {dd_ratio:.2f} (target <= 1.10)")
    print(f"  1 GB: sed / tarnwick-cli -j {cores} = {speedup:.2f} (target >= 10)")
    for line in missed:
        print("  MISSED " + line)
    if not missed:
        print("  all met")
    if chart:
        draw(results, labels, names, chart)
    return 3 if missed else 0


def draw(results, labels, names, chart):
    if not shutil.which("gnuplot"):
        print("bench: no gnuplot, no chart (tools/setup.sh installs it)", file=sys.stderr)
        return
    with tempfile.TemporaryDirectory() as folder:
        data = os.path.join(folder, "speed.dat")
        with open(data, "w") as f:
            f.write("input " + " ".join('"%s"' % n for n in names) + "\n")
            for label in labels:
                floor = results[(label, "floor")][0]
                # A peer stopped at the limit is drawn to the top of the chart.
                f.write('"%s" ' % label + " ".join("%.4f" % min(results[(label, n)][0] / floor, 100) for n in names)
                        + "\n")
        # tarnwick-cli in blues, the floor and cat in greys, the peers in warm colours.
        colours = "#08519c #3182bd #9ecae1 #636363 #bdbdbd #e6550d #fd8d3c #a63603 #fdd0a2"
        script = f"""
set terminal pngcairo size 1600,700 font "sans,11"
set output "{chart}"
set title "Time of the same edit (s/{LITERAL}/X/) as a multiple of the plain C floor: lower is faster (capped at 100)"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.9 border -1
set logscale y
set yrange [0.1:100]
set ylabel "time / floor (log scale)"
set xtics rotate by -20 scale 0
set key outside right top vertical
set grid ytics
colours = "{colours}"
plot for [i=2:{len(names) + 1}] "{data}" using i:xtic(1) title columnheader(i) lc rgb word(colours, i - 1)
"""
        subprocess.run(["gnuplot"], input=script.encode(), check=True)
    print(f"Chart: {chart}")


if __name__ == "__main__":
    sys.exit(main())

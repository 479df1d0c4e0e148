#!/usr/bin/env bash
# Times zephra (on its threads and on one) against `LC_ALL=C sort -o`,
# `busybox sort -o` (the sorts write their output file themselves, as users
# call them) and `cat` (the floor: reading and writing the same bytes) on
# generated inputs, on all the machine's cores and held to two, and prints
# a Markdown table of median wall times, ratios to zephra and peak memory;
# then where zephra's time goes: each phase of a sort timed on its own, in
# process, by bench/zephra_micro, beside the start and end of the process.
# The tables also go to bench/results.md.
#
#   bench/run.sh [ZEPHRA [ZEPHRA_EXE]]
#                             ZEPHRA defaults to build/release/zephra and
#                             ZEPHRA_EXE to build/release-win/zephra.exe,
#                             each built first when it is missing.
#
# zephra.exe, the Windows build, runs under Wine on the same inputs beside
# the Linux build: a figure for information, in which Wine's start-up of
# each run is counted (BENCH_WINDOWS=0 leaves it out).
#
# Environment: BENCH_WINDOWS (default 1), BENCH_SEED (default 8) picks the inputs, BENCH_RUNS (11) and
# BENCH_WARMUP (1) the timed and untimed runs per command, BENCH_DIR a work
# directory to use (default: a new one under /tmp, removed at the end),
# BENCH_OUT the table's file (default bench/results.md), BENCH_REV the
# commit the zephra binary was built from (default: this tree's HEAD),
# BENCH_TWOCORES the CPUs of the two-core runs (default 0,1; empty: none),
# BENCH_PHASES (default 1; 0: no phase table) and BENCH_MICRO the
# micro-benchmark program (default build/bench/bench/zephra_micro, built
# first with -DZEPHRA_BENCH=ON when it is missing).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
seed=${BENCH_SEED:-8}
runs=${BENCH_RUNS:-11}
warmup=${BENCH_WARMUP:-1}
results=${BENCH_OUT:-$here/results.md}
twocores=${BENCH_TWOCORES-0,1}

say() { printf '%s\n' "$*" >&2; }

# Tools: hyperfine for the medians, GNU time for the peak memory.
missing=()
command -v hyperfine >/dev/null || missing+=(hyperfine)
[ -z "$twocores" ] || command -v taskset >/dev/null || missing+=(util-linux)
command -v busybox >/dev/null || missing+=(busybox)
[ -x /usr/bin/time ] || missing+=(time)
command -v python3 >/dev/null || missing+=(python3)
if ((${#missing[@]})); then
    if [ "$(id -u)" -ne 0 ]; then
        say "run.sh: missing ${missing[*]}; install them (apt-get install ${missing[*]}) or run as root"
        exit 1
    fi
    say "run.sh: installing ${missing[*]}"
    apt-get update -qq >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >&2
fi

if [ $# -ge 1 ]; then
    zephra=$1
else
    zephra=$root/build/release/zephra
    if [ ! -x "$zephra" ]; then
        say "run.sh: building $zephra"
        cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release >&2
        cmake --build "$root/build/release" >&2
    fi
fi
if [ ! -x "$zephra" ]; then
    say "run.sh: no zephra binary at $zephra"
    exit 1
fi
zephra=$(realpath "$zephra")
windows=${BENCH_WINDOWS:-1}
if [ "$windows" = 1 ]; then
    if [ $# -ge 2 ]; then
        zexe=$2
    else
        zexe=$root/build/release-win/zephra.exe
        if [ ! -f "$zexe" ]; then
            say "run.sh: building $zexe"
            "$root/scripts/deps.sh" windows >&2
            cmake -S "$root" -B "$root/build/release-win" -G Ninja -DCMAKE_BUILD_TYPE=Release \
                -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DZEPHRA_TESTS=OFF >&2
            cmake --build "$root/build/release-win" --target zephra >&2
        fi
    fi
    zexe=$(realpath "$zexe")
fi
rev=${BENCH_REV:-$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)}

if [ -n "${BENCH_DIR:-}" ]; then
    work=$(realpath -m "$BENCH_DIR")
    mkdir -p "$work"
    keep=1
else
    work=$(mktemp -d /tmp/zephra-bench.XXXXXX)
    keep=0
fi
wine=$root/tests/wine-run.sh
prefix=$work/wineprefix
finish() {
    [ "$windows" != 1 ] || "$wine" "$prefix" --stop
    [ "$keep" = 1 ] || rm -rf "$work"
}
trap finish EXIT
mkdir -p "$work/tmp"
# zephra's work files go here; the value must end in a slash.
export ZEPTEMP=$work/tmp/
# Byte order for every sort; zephra and cat do not look at the locale.
export LC_ALL=C

# Other work on the machine skews the figures: the table shows the load.
cp /proc/loadavg "$work/loadavg"
gen() { python3 "$here/gen.py" "$@"; }
say "run.sh: making inputs in $work (seed $seed)"
gen lines "$seed" 12000 "$work/small.txt"
printf 'a\n' >"$work/one.txt"
gen lines "$seed" 200000 "$work/lines.txt"
gen csv "$seed" 200000 "$work/fields.txt"
gen short "$seed" 200000 "$work/short.txt"
gen binary "$seed" 200000 "$work/records.bin"
# The Unix sorts cannot read fixed-width binary records: they get the same
# records as 128-character hex lines, whose byte order is the records'.
gen hex "$work/records.bin" "$work/records.hex"
if [ "$windows" = 1 ]; then
    say "run.sh: making a Wine prefix in $prefix"
    "$wine" "$prefix" --start
fi

# One line per command: workload, label, the rounds' json files (without
# ".N.json"), those of the two-core rounds, index, peak KiB, output check.
rows=$work/rows.tsv
: >"$rows"

# bench ID TITLE REF CHECK -- LABEL OUT CMD [LABEL OUT CMD ...]
# Times every CMD in rounds of one run each, so that the commands' runs
# interleave and a change of the machine's load meets them all alike; a
# round held to the two cores (when they are asked for) follows each one.
# Then it runs each once more under
# /usr/bin/time for its peak memory and compares its output file OUT with
# the reference output REF ("-": no check). CHECK is "hex" when zephra's
# output is binary and has to be turned into hex lines first; zephra.exe's
# text output has CR LF line ends, compared as LF.
bench() {
    local id=$1 title=$2 ref=$3 check=$4
    shift 5
    local labels=() outs=() cmds=() args=() twoargs=()
    while [ $# -gt 0 ]; do
        labels+=("$1") outs+=("$2") cmds+=("$3")
        args+=(-n "$1" "$3")
        twoargs+=(-n "$1" "taskset -c $twocores $3")
        shift 3
    done
    say "run.sh: $title"
    local r two=-
    [ -n "$twocores" ] && two=$work/$id.two
    for r in $(seq 1 "$runs"); do
        local w0=0
        [ "$r" = 1 ] && w0=$warmup
        hyperfine --style none --warmup "$w0" --runs 1 \
            --export-json "$work/$id.$r.json" "${args[@]}" >&2
        [ "$two" = - ] || hyperfine --style none --warmup "$w0" --runs 1 \
            --export-json "$two.$r.json" "${twoargs[@]}" >&2
    done
    local i kib status out
    for i in "${!cmds[@]}"; do
        /usr/bin/time -v -o "$work/$id.$i.time" bash -c "exec ${cmds[$i]}"
        kib=$(sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$work/$id.$i.time")
        out=${outs[$i]}
        status=-
        if [ "$ref" != - ] && [ "$out" != - ]; then
            if [ "$check" = hex ] && [[ ${labels[$i]} == zephra* ]]; then
                gen hex "$out" "$out.hex"
                out=$out.hex
            elif [[ ${labels[$i]} == zephra.exe* ]]; then
                sed 's/\r$//' "$out" >"$out.lf"
                out=$out.lf
            fi
            if [ "$out" = "$ref" ]; then
                status=reference
            elif cmp -s "$out" "$ref"; then
                status=same
            else
                status=differs
            fi
        fi
        printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$title" "${labels[$i]}" \
            "$work/$id" "$two" "$i" "$kib" "$status" >>"$rows"
    done
}

q() { printf '%q' "$1"; }
Z=$(q "$zephra")
w=$work

# win ID OPTIONS INPUT: the row of zephra.exe under Wine for a workload, in
# the array row (empty with BENCH_WINDOWS=0). It creates its output under
# the upper-cased name, in the work directory (Wine finds that whatever
# the case of its letters).
win() {
    row=()
    [ "$windows" = 1 ] || return 0
    local label="zephra.exe${2:+ $2} (Wine)" out=$w/${1^^}.EXE
    row=("$label" "$out" "$(q "$wine") $(q "$prefix") $(q "$zexe") $2 -- $w/$3 $w/$1.exe >/dev/null")
}

# The start and end of a process: one line sorted.
bench w0 "0. start and end: one line" "$w/w0.sort" text -- \
    "zephra" "$w/w0.zephra" "$Z -- $w/one.txt $w/w0.zephra >/dev/null" \
    "sort" "$w/w0.sort" "sort -o $w/w0.sort $w/one.txt" \
    "cat" - "cat $w/one.txt >$w/w0.cat"

# zephra prints a banner and a progress line on standard output: not timed.
# "(1 thread)": the sort on one thread, as ZEPHRA_THREADS=1 asks.
# "--" ends its options, so the absolute file names are not read as options.
win w1 "" small.txt
bench w1 "1. one batch: 12,000 lines" "$w/w1.sort" text -- \
    "zephra" "$w/w1.zephra" "$Z -- $w/small.txt $w/w1.zephra >/dev/null" \
    "zephra (1 thread)" "$w/w1.zephra1" "env ZEPHRA_THREADS=1 $Z -- $w/small.txt $w/w1.zephra1 >/dev/null" "${row[@]}" \
    "sort" "$w/w1.sort" "sort -o $w/w1.sort $w/small.txt" \
    "sort --parallel=1" "$w/w1.sort1" "sort -o $w/w1.sort1 --parallel=1 $w/small.txt" \
    "busybox sort" "$w/w1.bb" "busybox sort -o $w/w1.bb $w/small.txt" \
    "cat" - "cat $w/small.txt >$w/w1.cat"

win w2 "" lines.txt
bench w2 "2. 16 runs and a last batch: 200,000 lines" "$w/w2.sort" text -- \
    "zephra" "$w/w2.zephra" "$Z -- $w/lines.txt $w/w2.zephra >/dev/null" \
    "zephra (1 thread)" "$w/w2.zephra1" "env ZEPHRA_THREADS=1 $Z -- $w/lines.txt $w/w2.zephra1 >/dev/null" "${row[@]}" \
    "sort" "$w/w2.sort" "sort -o $w/w2.sort $w/lines.txt" \
    "sort --parallel=1" "$w/w2.sort1" "sort -o $w/w2.sort1 --parallel=1 $w/lines.txt" \
    "busybox sort" "$w/w2.bb" "busybox sort -o $w/w2.bb $w/lines.txt" \
    "cat" - "cat $w/lines.txt >$w/w2.cat"

# zephra /C folds capitals to small letters, sort -f small letters to
# capitals; the lines hold only letters, digits and blanks, where the two
# agree.
win w2cr "/C /R" lines.txt
bench w2cr "2. the same 200,000 lines, /C /R (sort -f -r)" "$w/w2cr.sort" text -- \
    "zephra /C /R" "$w/w2cr.zephra" "$Z /C /R -- $w/lines.txt $w/w2cr.zephra >/dev/null" \
    "zephra /C /R (1 thread)" "$w/w2cr.zephra1" "env ZEPHRA_THREADS=1 $Z /C /R -- $w/lines.txt $w/w2cr.zephra1 >/dev/null" "${row[@]}" \
    "sort -f -r" "$w/w2cr.sort" "sort -o $w/w2cr.sort -f -r $w/lines.txt" \
    "sort -f -r --parallel=1" "$w/w2cr.sort1" "sort -o $w/w2cr.sort1 -f -r --parallel=1 $w/lines.txt" \
    "busybox sort -f -r" "$w/w2cr.bb" "busybox sort -o $w/w2cr.bb -f -r $w/lines.txt" \
    "cat" - "cat $w/lines.txt >$w/w2cr.cat"

win w3 "/M, /F3 /S1" fields.txt
bench w3 "3. field keys: 200,000 lines of 5 fields" "$w/w3.sort" text -- \
    "zephra /M, /F3 /S1" "$w/w3.zephra" "$Z /M, /F3 /S1 -- $w/fields.txt $w/w3.zephra >/dev/null" \
    "zephra /M, /F3 /S1 (1 thread)" "$w/w3.zephra1" "env ZEPHRA_THREADS=1 $Z /M, /F3 /S1 -- $w/fields.txt $w/w3.zephra1 >/dev/null" "${row[@]}" \
    "sort -t, -k3,3 -k1,1" "$w/w3.sort" "sort -o $w/w3.sort -t, -k3,3 -k1,1 $w/fields.txt" \
    "sort -t, -k3,3 -k1,1 --parallel=1" "$w/w3.sort1" "sort -o $w/w3.sort1 -t, -k3,3 -k1,1 --parallel=1 $w/fields.txt" \
    "busybox sort -t, -k3,3 -k1,1" "$w/w3.bb" "busybox sort -o $w/w3.bb -t, -k3,3 -k1,1 $w/fields.txt" \
    "cat" - "cat $w/fields.txt >$w/w3.cat"

win w3s "/M, /F3 /S1" short.txt
bench w3s "3. short field keys early in short lines: 200,000 lines of 4 fields" "$w/w3s.sort" text -- \
    "zephra /M, /F3 /S1" "$w/w3s.zephra" "$Z /M, /F3 /S1 -- $w/short.txt $w/w3s.zephra >/dev/null" \
    "zephra /M, /F3 /S1 (1 thread)" "$w/w3s.zephra1" "env ZEPHRA_THREADS=1 $Z /M, /F3 /S1 -- $w/short.txt $w/w3s.zephra1 >/dev/null" "${row[@]}" \
    "sort -t, -k3,3 -k1,1" "$w/w3s.sort" "sort -o $w/w3s.sort -t, -k3,3 -k1,1 $w/short.txt" \
    "sort -t, -k3,3 -k1,1 --parallel=1" "$w/w3s.sort1" "sort -o $w/w3s.sort1 -t, -k3,3 -k1,1 --parallel=1 $w/short.txt" \
    "busybox sort -t, -k3,3 -k1,1" "$w/w3s.bb" "busybox sort -o $w/w3s.bb -t, -k3,3 -k1,1 $w/short.txt" \
    "cat" - "cat $w/short.txt >$w/w3s.cat"

# Offsets 8 and 40 of a 64-byte record are columns 17 and 81 of its hex line.
win w4 "/W64 /F8 /S40" records.bin
bench w4 "4. binary: 200,000 records of 64 bytes (sorts: hex lines, approximate)" "$w/w4.sort" hex -- \
    "zephra /W64 /F8 /S40" "$w/w4.zephra" "$Z /W64 /F8 /S40 -- $w/records.bin $w/w4.zephra >/dev/null" \
    "zephra /W64 /F8 /S40 (1 thread)" "$w/w4.zephra1" "env ZEPHRA_THREADS=1 $Z /W64 /F8 /S40 -- $w/records.bin $w/w4.zephra1 >/dev/null" "${row[@]}" \
    "sort -k1.17,1.80 -k1.81,1.128 (hex)" "$w/w4.sort" "sort -o $w/w4.sort -k1.17,1.80 -k1.81,1.128 $w/records.hex" \
    "sort ... --parallel=1 (hex)" "$w/w4.sort1" "sort -o $w/w4.sort1 -k1.17,1.80 -k1.81,1.128 --parallel=1 $w/records.hex" \
    "busybox sort -k1.17,1.80 -k1.81,1.128 (hex)" "$w/w4.bb" "busybox sort -o $w/w4.bb -k1.17,1.80 -k1.81,1.128 $w/records.hex" \
    "cat (binary file)" - "cat $w/records.bin >$w/w4.cat"

# sed reads all of its input: no SIGPIPE for the pipelines under pipefail.
cpu=$(sed -n '/^model name/{s/^[^:]*: //p;q}' /proc/cpuinfo)
load=$(cut -d' ' -f1 "$work/loadavg")
sortver=$(sort --version | sed -n 1p)
bbver=$( (busybox || true) 2>&1 | sed -n '1s/^\(BusyBox v[^ ]*\).*/\1/p')

python3 - "$rows" "$seed" "$runs" "$warmup" "$(nproc)" "$cpu" "$sortver" "$bbver" "$rev" "$load" "$twocores" \
    <<'EOF' | tee "$results"
import json, statistics, sys

rows_path, seed, runs, warmup, cores, cpu, sortver, bbver, rev, load, twocores = sys.argv[1:12]
rows = [line.rstrip("\n").split("\t") for line in open(rows_path)]
cache = {}

def median_ms(prefix, index):
    """The median over the rounds prefix.1.json, prefix.2.json, ..."""
    times = []
    for r in range(1, int(runs) + 1):
        path = f"{prefix}.{r}.json"
        if path not in cache:
            cache[path] = json.load(open(path))["results"]
        times += cache[path][int(index)]["times"]
    return statistics.median(times) * 1000.0

two = bool(twocores)
# zephra's threads: as many as the CPUs it may use, at most 8.
threads = min(int(cores), 8)
print(f"zephra at commit {rev}. Median wall time of {runs} interleaved runs after {warmup} "
      f"warm-up ({cores} cores, {cpu}, load average {load} at the start; {sortver}; "
      f"{bbver}; inputs from seed {seed}). "
      "\"vs zephra\" is the command's median divided by zephra's (on its threads): "
      "above 1 zephra is faster. "
      + (f"\"2 cores\": the same commands held to CPUs {twocores} (taskset), "
         "where zephra uses 2 threads. " if two else "")
      + "Threads: those of zephra's batch sort. Peak memory is the maximum resident "
      "set size of one run. \"Output\" compares each sorted file with that of "
      "`LC_ALL=C sort`. The sorts write their output files themselves (`-o FILE`).")
print()
head = "| Workload | Command | Threads | Median (ms) | vs zephra |"
rule = "|---|---|--:|--:|--:|"
if two:
    head += " 2 cores (ms) | 2 cores: vs zephra |"
    rule += "--:|--:|"
print(head + " Peak memory (MiB) | Output |")
print(rule + "--:|---|")
last = None
for title, label, path, twopath, index, kib, status in rows:
    if title != last:
        base = twobase = None
    ms = median_ms(path, index)
    zephra = label.startswith("zephra")
    if zephra and base is None:
        base = ms
        twobase = median_ms(twopath, index) if two else None
    if not zephra:
        count = "-"
    elif "(1 thread)" in label:
        count = "1"
    else:
        count = f"{threads}" + (" / 2" if two else "")
    ratio = f"{ms / base:.2f}" if base else "-"
    mib = f"{int(kib) / 1024:.1f}" if kib else "-"
    shown = title if title != last else ""
    last = title
    cells = f"| {shown} | `{label}` | {count} | {ms:.1f} | {ratio} |"
    if two:
        tms = median_ms(twopath, index)
        cells += f" {tms:.1f} | {tms / twobase:.2f} |"
    print(f"{cells} {mib} | {status} |")
print()
print("`zephra.exe (Wine)` is the Windows build of the same commit, run under "
      "Wine on the same files (its text output has CR LF line ends, compared "
      "as LF): a figure for information, in which Wine's start-up of each "
      "run is counted.")
print()
print("Workload 4: the Unix sorts cannot sort fixed-width binary records, so "
      "they sort the same records written as 128-character hex lines (twice "
      "the bytes, plus line ends) by the same two keys; the comparison is "
      "approximate. Its output check turns zephra's records into hex lines.")
EOF

# Where the time goes: each phase of zephra's sort of 200,000 records
# timed on its own, in process, by bench/zephra_micro (the median of as many
# repetitions as the rounds above, held to the two cores when they are
# asked for), beside the start and end of the process (workload 0) and the
# whole run's median.
if [ "${BENCH_PHASES:-1}" = 1 ]; then
    micro=${BENCH_MICRO:-$root/build/bench/bench/zephra_micro}
    if [ ! -x "$micro" ]; then
        say "run.sh: building $micro"
        "$root/scripts/deps.sh" libbenchmark-dev >&2
        cmake -S "$root" -B "$root/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release \
            -DZEPHRA_BENCH=ON -DZEPHRA_TESTS=OFF >&2
        cmake --build "$root/build/bench" --target zephra_micro >&2
    fi
    say "run.sh: the phases one by one ($micro)"
    pin=()
    [ -z "$twocores" ] || pin=(taskset -c "$twocores")
    "${pin[@]}" "$micro" --benchmark_filter='^(load|batchsort|shellsort|writerun|merge16)/' \
        --benchmark_repetitions="$runs" --benchmark_min_time=0.1 --benchmark_report_aggregates_only=true \
        --benchmark_out="$work/phases.json" --benchmark_out_format=json >/dev/null
    python3 - "$work/phases.json" "$rows" "$runs" "$twocores" <<'EOF' | tee -a "$results"
import json, statistics, sys

phases_path, rows_path, runs, twocores = sys.argv[1:5]
medians = {}
for b in json.load(open(phases_path))["benchmarks"]:
    if b.get("aggregate_name") == "median":
        name = b["run_name"].split("/real_time")[0]
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
        medians[name] = b["real_time"] * scale

def median_ms(prefix, index):
    times = []
    for r in range(1, int(runs) + 1):
        times += json.load(open(f"{prefix}.{r}.json"))["results"][int(index)]["times"]
    return statistics.median(times) * 1000.0

# The whole runs' medians: zephra on its threads, on the two cores where
# they were asked for.
rows = [line.rstrip("\n").split("\t") for line in open(rows_path)]
def measured(title_start):
    for title, label, path, twopath, index, kib, status in rows:
        if title.startswith(title_start) and label.startswith("zephra") and "(" not in label:
            return median_ms(twopath if twocores else path, index)
    return None

start = measured("0.")
workloads = [("whole", "2. 16 runs", "lines"), ("nocase_reverse", "2. the same", "lines, /C /R"),
             ("fields", "3. field keys", "fields"), ("shortfields", "3. short", "short fields"),
             ("binary", "4.", "binary")]
# 200,000 records: 16 full batches and one of 3,392, 16 runs, one merge.
batches = 200000 / 12288
where = f"held to CPUs {twocores}" if twocores else "on all cores"
print()
print(f"Where zephra's time goes, {where} (ms): each phase of the sort of 200,000 "
      "records timed on its own in process (bench/zephra_micro, the median of "
      f"{runs} repetitions): the load of a batch of 12,288 records from a file in the "
      "page cache, its sort as the program sorts it without /V (where the radix path "
      "may sort it) and with /V (the Shell sort, with its counts), the write of a run "
      "into a work file, and the merge of 16 runs and a last batch. \"Sum\" adds "
      f"{batches:.2f} loads and sorts (no /V), 16 writes, the merge and the start and "
      "end of a process (workload 0, one line); \"measured\" is the whole run's "
      "median from the table above.")
print()
print("| Workload | load a batch | sort a batch | Shell sort (/V) | write a run | merge | start and end | sum | measured |")
print("|---|--:|--:|--:|--:|--:|--:|--:|--:|")
for key, title, shown in workloads:
    m = {p: medians.get(f"{p}/{key}") for p in ("load", "batchsort", "shellsort", "writerun", "merge16")}
    if any(v is None for v in m.values()):
        continue
    total = batches * (m["load"] + m["batchsort"]) + 16 * m["writerun"] + m["merge16"] + (start or 0)
    whole = measured(title)
    cells = [m["load"], m["batchsort"], m["shellsort"], m["writerun"], m["merge16"]]
    print(f"| {shown} | " + " | ".join(f"{v:.2f}" for v in cells)
          + f" | {start:.1f} | {total:.1f} | " + (f"{whole:.1f}" if whole else "-") + " |")
EOF
fi

#!/usr/bin/env python3
"""A busy machine: N sorts started together on N CPUs, on zephra's threads
and with ZEPHRA_THREADS=1, for N = 2, 4 and 7 by default.

    bench/busy.py [options] [ZEPHRA]

ZEPHRA defaults to build/release/zephra. Each round starts, for every N,
the N sorts on their threads and the N sorts on one thread (in turn first,
so that neither always meets the machine as the other left it), each sort
held to CPUs 0 to N - 1 with taskset. A sort's time is its own wall time
from its start to its exit; a round's figure is the median of its N sorts.
The table gives, per N, the median of the rounds' figures on threads and on
one thread and their ratio: at most 1.02 is the aim.

Options: --counts 2,4,7; --rounds 15; --workload lines (200,000 lines),
fields (/M, /F3 /S1 on 200,000 lines of five fields) or binary (/W64 /F8
/S40 on 200,000 records); --dir DIR keeps the inputs and outputs there
(default: a new directory under /tmp, removed at the end); --seed 8;
--first K holds the sorts to CPUs K to K + N - 1 instead (on a shared
machine, CPUs that others leave idle); --options "/V" adds options (split
at blanks) to the workload's own, for every sort.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
WORKLOADS = {
    "lines": ([], "lines", "lines.txt"),
    "fields": (["/M,", "/F3", "/S1"], "csv", "fields.txt"),
    "binary": (["/W64", "/F8", "/S40"], "binary", "records.bin"),
}


def spawn(argv, env):
    return subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL)


def together(zephra, options, inp, work, n, one, first):
    """Start n sorts at once on CPUs first to first + n - 1; each one's wall
    time, ms."""
    env = dict(os.environ, ZEPTEMP=os.path.join(work, "tmp", ""), LC_ALL="C")
    if one:
        env["ZEPHRA_THREADS"] = "1"
    else:
        env.pop("ZEPHRA_THREADS", None)
    cpus = f"{first}-{first + n - 1}"
    started, procs = {}, {}
    for k in range(n):
        out = os.path.join(work, f"out.{k}")
        argv = ["taskset", "-c", cpus, zephra, *options, "--", inp, out]
        started[k] = time.monotonic()
        p = spawn(argv, env)
        procs[p.pid] = (k, p)
    times = []
    while procs:
        pid, status = os.wait()
        end = time.monotonic()
        k, p = procs.pop(pid)
        p.returncode = os.waitstatus_to_exitcode(status)
        if p.returncode != 0:
            sys.exit(f"busy.py: sort {k} exited with {p.returncode}")
        times.append((end - started[k]) * 1000.0)
    return statistics.median(times)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("zephra", nargs="?",
                    default=os.path.join(os.path.dirname(HERE), "build", "release", "zephra"))
    ap.add_argument("--counts", default="2,4,7")
    ap.add_argument("--rounds", type=int, default=15)
    ap.add_argument("--workload", choices=sorted(WORKLOADS), default="lines")
    ap.add_argument("--dir")
    ap.add_argument("--seed", default="8")
    ap.add_argument("--first", type=int, default=0,
                    help="the first CPU of the sorts' CPUs (on a shared machine, CPUs others leave idle)")
    ap.add_argument("--options", default="",
                    help="options added to the workload's, split at blanks (e.g. \"/V\")")
    args = ap.parse_args()
    zephra = os.path.realpath(args.zephra)
    if not os.access(zephra, os.X_OK):
        sys.exit(f"busy.py: no zephra binary at {zephra}")
    counts = [int(c) for c in args.counts.split(",")]
    allowed = os.sched_getaffinity(0)
    if any(c not in allowed for c in range(args.first, args.first + max(counts))):
        sys.exit(f"busy.py: CPUs {args.first} to {args.first + max(counts) - 1} are not all allowed")
    options, kind, name = WORKLOADS[args.workload]
    options = options + args.options.split()
    work = os.path.realpath(args.dir) if args.dir else tempfile.mkdtemp(prefix="zephra-busy.")
    os.makedirs(os.path.join(work, "tmp"), exist_ok=True)
    try:
        inp = os.path.join(work, name)
        if not os.path.exists(inp):
            subprocess.run([sys.executable, os.path.join(HERE, "gen.py"), kind, args.seed,
                            "200000", inp], check=True)
        load0 = open("/proc/loadavg").read().split()[0]
        figures = {(n, one): [] for n in counts for one in (False, True)}
        for r in range(args.rounds):
            for n in counts:
                for one in ((False, True) if r % 2 == 0 else (True, False)):
                    figures[n, one].append(together(zephra, options, inp, work, n, one, args.first))
        load1 = open("/proc/loadavg").read().split()[0]
        print(f"{args.workload}: {' '.join(options) or 'no options'}; median of {args.rounds} "
              f"interleaved rounds; each round's figure the median of its N sorts' wall "
              f"times; load average {load0} at the start, {load1} at the end.")
        print()
        print("| N sorts on N CPUs | threads (ms) | 1 thread (ms) | ratio |")
        print("|--:|--:|--:|--:|")
        for n in counts:
            t, o = statistics.median(figures[n, False]), statistics.median(figures[n, True])
            print(f"| {n} | {t:.1f} | {o:.1f} | {t / o:.2f} |")
    finally:
        if not args.dir:
            shutil.rmtree(work)


if __name__ == "__main__":
    main()

#!/bin/sh
# A fuzz campaign on several CPUs: each target run by one or more fuzzer
# processes until they have made RUNS executions in all, then the cases
# they found that reach edges fuzz/corpus does not, minimised (libFuzzer's
# -merge=1), added to fuzz/corpus. Prints the executions of each target
# and the cases it added; fails, keeping the cases in build/fuzz-failures,
# as scripts/fuzz.sh does.
# Usage: scripts/fuzzcampaign.sh RUNS [CPUS [TARGET...]]
#   RUNS    executions per target, shared among its processes
#   CPUS    the CPUs, as taskset lists them (default: all this shell may
#           use); one process per CPU, dealt round the targets, at least
#           one per target. The processes are not bound one to a CPU each,
#           so that the program's threads see all of them, as in a sort.
#   TARGET  args input both whole compare wintext (default: all six)
# ZEPHRA_FUZZ_SECONDS in the environment also ends every process after
# that many seconds.
set -e
cd "$(dirname "$0")/.."
runs=${1:?usage: scripts/fuzzcampaign.sh RUNS [CPUS [TARGET...]]}
cpus=${2:-$(taskset -pc $$ | sed 's/.*: *//')}
[ $# -ge 2 ] && shift 2 || shift $#
targets=${*:-args input both whole compare wintext}
. scripts/fuzzcommon.sh
ncpus=$(taskset -c "$cpus" nproc)
ntargets=$(echo $targets | wc -w)
fuzzwork fuzzcampaign
limit=${ZEPHRA_FUZZ_SECONDS:+-max_total_time=$ZEPHRA_FUZZ_SECONDS}
i=0
for target in $targets; do
    # Processes i, i + ntargets, ... below ncpus are this target's.
    procs=$(( (ncpus - i + ntargets - 1) / ntargets ))
    [ "$procs" -ge 1 ] || procs=1
    echo "$procs" >"$work/$target.procs"
    mkdir -p "$work/$target"
    for p in $(seq 1 "$procs"); do
        # All of a target's processes share its working corpus and take
        # up what the others add to it.
        TASKSET="$cpus" fuzzstart "$target" "$work/$target" "$work/$target-$p.log" \
            "$work/$target-$p-" -runs=$(( (runs + procs - 1) / procs )) $limit
    done
    i=$((i + 1))
done
for pid in $pids; do wait "$pid" || status=1; done
pids=""
for target in $targets; do
    total=0
    procs=$(cat "$work/$target.procs")
    for p in $(seq 1 "$procs"); do
        total=$((total + $(fuzzruns "$work/$target-$p.log" | grep . || echo 0)))
        fuzzcheck "$target" "$work/$target-$p.log" "$work/$target-$p-" || status=1
    done
    before=$(ls "fuzz/corpus/$target" | wc -l)
    # Only the cases that reach edges the corpus does not: new hit counts
    # alone (features) would add thousands of near-copies.
    TMPDIR="$work" taskset -c "$cpus" "$dir/fuzz/fuzz_$target" -merge=1 -use_counters=0 -max_len=8192 -timeout=30 \
        "fuzz/corpus/$target" "$work/$target" >"$work/$target-merge.log" 2>&1 ||
        { status=1; echo "== fuzz_$target: the merge failed:"; tail -20 "$work/$target-merge.log"; }
    after=$(ls "fuzz/corpus/$target" | wc -l)
    echo "fuzz_$target: $total executions in $procs processes, $((after - before)) new cases in fuzz/corpus/$target"
done
exit "$status"

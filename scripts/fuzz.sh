#!/bin/sh
# Builds the fuzz targets with clang (AddressSanitizer, UndefinedBehaviorSanitizer
# and libFuzzer, and the small limits of the fuzz build) and runs each for a
# bounded time, starting from the seed corpus in fuzz/corpus. Fails on any
# crash, hang or sanitizer report, a run whose exit code, messages,
# standard output or output file differ from the model's (fuzz/model.h), a
# fast comparison that differs from its plain rule, or a Windows text
# stream that breaks its rules (the targets abort on each).
# Usage: scripts/fuzz.sh [seconds per target, default 60]
# ZEPHRA_WERROR=ON in the environment makes warnings errors. A longer
# campaign on several CPUs, which keeps what it finds: scripts/fuzzcampaign.sh.
set -e
cd "$(dirname "$0")/.."
secs=${1:-60}
targets="args input both whole compare wintext"
. scripts/fuzzcommon.sh
fuzzwork fuzzrun
for target in $targets; do
    mkdir -p "$work/$target"
    fuzzstart "$target" "$work/$target" "$work/$target.log" "$work/$target-" -max_total_time="$secs"
done
for pid in $pids; do wait "$pid" || status=1; done
for target in $targets; do
    runs=$(fuzzruns "$work/$target.log")
    echo "fuzz_$target: ${runs:-?} executions"
    fuzzcheck "$target" "$work/$target.log" "$work/$target-" || status=1
done
exit "$status"

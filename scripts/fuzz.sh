#!/bin/sh
# Builds the fuzz targets with clang (AddressSanitizer, UndefinedBehaviorSanitizer
# and libFuzzer, and the small limits of the fuzz build) and runs each for a
# bounded time, starting from the seed corpus in fuzz/corpus. Fails on any
# crash, hang or sanitizer report, a run whose exit code, messages,
# standard output or output file differ from the model's (fuzz/model.h), a
# fast comparison that differs from its plain rule, or a Windows text
# stream that breaks its rules (the targets abort on each).
# Usage: scripts/fuzz.sh [seconds per target, default 60]
# ZEPHRA_WERROR=ON in the environment makes warnings errors.
set -e
cd "$(dirname "$0")/.."
secs=${1:-60}
scripts/deps.sh clang libclang-rt-dev
dir=build/fuzz
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DZEPHRA_FUZZ=ON -DZEPHRA_SANITIZE=ON -DZEPHRA_TESTS=OFF \
    -DZEPHRA_WERROR="${ZEPHRA_WERROR:-OFF}" >/dev/null
targets="args input both whole compare wintext"
cmake --build "$dir" --target $(for t in $targets; do printf 'fuzz_%s ' "$t"; done)
# Everything of the run lives in $work and goes with it, failed or not; the
# cases of a failure are copied to $kept first. The targets make their own
# directories in TMPDIR, that is in $work too.
kept=build/fuzz-failures
rm -rf "$kept"
# In memory where the system has a tmpfs: the whole-program targets make
# and remove files for every case.
base=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && base=/dev/shm
work=$(mktemp -d "$base/zephra-fuzzrun-XXXXXX")
status=0
pids=""
trap 'rm -rf "$work"' EXIT
# The fuzzers run in the background, where an interrupt does not reach them.
trap 'kill $pids 2>/dev/null; wait; exit 130' INT TERM HUP
for target in $targets; do
    mkdir -p "$work/$target"
    # The first directory is the working corpus (new cases go there, not
    # into the repository); the seeds are read from the second.
    TMPDIR="$work" "$dir/fuzz/fuzz_$target" -max_total_time="$secs" -max_len=8192 -timeout=30 \
        -print_final_stats=1 -artifact_prefix="$work/$target-" \
        "$work/$target" "fuzz/corpus/$target" >"$work/$target.log" 2>&1 &
    pids="$pids $!"
done
for pid in $pids; do wait "$pid" || status=1; done
for target in $targets; do
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target.log")
    echo "fuzz_$target: ${runs:-?} executions"
    if ls "$work/$target-"* >/dev/null 2>&1 || ! grep -q 'DONE' "$work/$target.log"; then
        status=1
        echo "== fuzz_$target failed:"
        grep -v '^    #' "$work/$target.log" | tail -40
        mkdir -p "$kept"
        cp "$work/$target.log" "$kept/"
        for f in "$work/$target-"*; do
            [ -e "$f" ] || continue
            cp "$f" "$kept/"
            echo "kept case: $kept/${f##*/}"
        done
    fi
done
exit "$status"

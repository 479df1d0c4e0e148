# What scripts/fuzz.sh and scripts/fuzzcampaign.sh share; sourced from the
# top of the tree with $targets set. Builds those fuzz targets with clang
# (AddressSanitizer, UndefinedBehaviorSanitizer, libFuzzer and the small
# limits of the fuzz build) in $dir, and sets $base, where a run keeps its
# files: in memory where the system has a tmpfs, since the whole-program
# targets make and remove files for every case. Failed cases are copied to
# $kept. ZEPHRA_WERROR=ON in the environment makes warnings errors.
scripts/deps.sh clang libclang-rt-dev
dir=build/fuzz
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DZEPHRA_FUZZ=ON -DZEPHRA_SANITIZE=ON -DZEPHRA_TESTS=OFF \
    -DZEPHRA_WERROR="${ZEPHRA_WERROR:-OFF}" >/dev/null
cmake --build "$dir" --target $(for t in $targets; do printf 'fuzz_%s ' "$t"; done)
base=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && base=/dev/shm
kept=build/fuzz-failures

# fuzzwork NAME: everything of the run lives in a new directory $work
# and goes with it, failed or not (the cases of a failure are copied to
# $kept first; the targets make their own directories in TMPDIR, that is
# in $work too). The fuzzers run in the background, where an interrupt
# does not reach them: it stops those in $pids.
fuzzwork() {
    rm -rf "$kept"
    work=$(mktemp -d "$base/zephra-$1-XXXXXX")
    status=0
    pids=""
    trap 'rm -rf "$work"' EXIT
    trap 'kill $pids 2>/dev/null; wait; exit 130' INT TERM HUP
}

# fuzzstart TARGET CORPUS LOG PREFIX [OPTION...]: one fuzzer process in the
# background (on the CPUs of $TASKSET where it is set), its cases in
# TMPDIR=$work, new cases into the working corpus CORPUS (not into the
# repository; the seeds are read from fuzz/corpus), what it finds at
# PREFIX; its pid is added to $pids.
fuzzstart() {
    t=$1 corpus=$2 log=$3 prefix=$4
    shift 4
    TMPDIR="$work" ${TASKSET:+taskset -c "$TASKSET"} "$dir/fuzz/fuzz_$t" "$@" -max_len=8192 \
        -timeout=30 -print_final_stats=1 -artifact_prefix="$prefix" "$corpus" "fuzz/corpus/$t" \
        >"$log" 2>&1 &
    pids="$pids $!"
}

# fuzzruns LOG: the executions a fuzzer process reported.
fuzzruns() { sed -n 's/^stat::number_of_executed_units: *//p' "$1"; }

# fuzzcheck TARGET LOG PREFIX: fails, showing the end of the log and
# keeping the log and the cases found in $kept, where the process left a
# case at PREFIX or did not end as it should.
fuzzcheck() {
    if ls "$3"* >/dev/null 2>&1 || ! grep -q 'DONE' "$2"; then
        echo "== fuzz_$1 failed:"
        grep -v '^    #' "$2" | tail -40
        mkdir -p "$kept"
        cp "$2" "$kept/"
        for f in "$3"*; do
            [ -e "$f" ] || continue
            cp "$f" "$kept/"
            echo "kept case: $kept/${f##*/}"
        done
        return 1
    fi
}

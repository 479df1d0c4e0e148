#!/bin/sh
# Runs the end-to-end tests with every run of the program under Valgrind's
# memcheck. It uses the normal test build of scripts/test.sh (Valgrind and
# the sanitizers do not mix), which test.sh has just built; run alone, the
# script makes that build first. A memory error makes the program exit 99,
# which fails the test.
# Usage: scripts/valgrind.sh [ctest -R pattern]
set -e
cd "$(dirname "$0")/.."
scripts/deps.sh valgrind
dir=build/test-normal
[ -f "$dir/CMakeCache.txt" ] ||
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEPHRA_SANITIZE=OFF \
        -DZEPHRA_WERROR="${ZEPHRA_WERROR:-OFF}" >/dev/null
cmake --build "$dir"
# Every record block its own allocation, so that memcheck sees a read past
# a block's padding.
export ZEPHRA_TEST_WRAPPER="env ZEPHRA_EXACT_BLOCKS=1 valgrind --error-exitcode=99 --leak-check=no -q"
echo "== tests under valgrind"
# The Windows set (windows.*) runs zephra.exe under Wine, not under Valgrind.
cd "$dir" && ctest --output-on-failure -j "$(nproc)" -E '^windows\.' ${1:+-R "$1"}

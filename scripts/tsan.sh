#!/bin/sh
# Builds with ThreadSanitizer and runs the sorts shared among threads; a
# report makes the program exit 66, which fails the test.
# Usage: scripts/tsan.sh [ctest -R pattern, default Threads]
set -e
cd "$(dirname "$0")/.."
scripts/deps.sh
dir=build/test-tsan
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEPHRA_TSAN=ON \
    -DZEPHRA_WERROR="${ZEPHRA_WERROR:-OFF}" >/dev/null
cmake --build "$dir"
export TSAN_OPTIONS="halt_on_error=1 exitcode=66"
echo "== tests under ThreadSanitizer"
cd "$dir" && ctest --output-on-failure -j "$(nproc)" -R "${1:-Threads}"

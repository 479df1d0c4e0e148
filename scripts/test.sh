#!/bin/sh
# Builds and runs every test: a normal build, which also cross-builds
# zephra.exe and runs the end-to-end tests on it under Wine, then one with
# AddressSanitizer and UndefinedBehaviorSanitizer, then Linux cross builds
# for aarch64 (no SSE2) and s390x (big-endian), whose suites run under
# qemu-user (warnings are errors in every build here); then the fuzz smoke
# run, the suite under Valgrind and the sorts on several threads under
# ThreadSanitizer. The normal build's tests also make the Debian package
# and check it with lintian.
set -e
cd "$(dirname "$0")/.."
export ZEPHRA_WERROR=ON
scripts/deps.sh windows cross lintian
scripts/checklayers.sh
jobs=$(nproc)
for variant in normal sanitize aarch64 s390x; do
    dir=build/test-$variant
    case $variant in
    normal) options="-DZEPHRA_SANITIZE=OFF -DZEPHRA_WINDOWS=ON" ;;
    sanitize) options="-DZEPHRA_SANITIZE=ON -DZEPHRA_WINDOWS=OFF" ;;
    *) options="-DCMAKE_TOOLCHAIN_FILE=$PWD/cmake/$variant-linux-gnu.cmake" ;;
    esac
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $options \
        -DZEPHRA_WERROR=ON >/dev/null
    cmake --build "$dir"
    echo "== tests: $variant build"
    (cd "$dir" && ctest --output-on-failure -j "$jobs")
done
# Fuzz smoke run (about a minute per target), the suite under Valgrind and
# the thread tests under ThreadSanitizer (about a minute).
scripts/fuzz.sh 60
scripts/valgrind.sh
scripts/tsan.sh

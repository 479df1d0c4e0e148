#!/bin/sh
# Installs what the build needs, builds zephra and sorts the sample file.
set -e
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEPHRA_TESTS=OFF >/dev/null
cmake --build build/release
cd samples
../build/release/zephra fruit.txt
echo "sorted file: $(pwd)/fruit.BAK"

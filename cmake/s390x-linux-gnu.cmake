# Cross-builds for 64-bit IBM Z Linux, which is big-endian (the byte-order
# branch of the word forms of the rules), and runs its programs under
# qemu-s390x.
# Use: cmake -S . -B build/s390x -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake
set(ZEPHRA_CROSS_TRIPLE s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)

#!/bin/sh
# Runs one program for the tests of a Linux cross build: a program of
# another processor (an ELF file whose machine is not this shell's) under
# the emulator, any other program (the system's, a script) as it is.
#
# Usage: tests/qemu-run.sh EMULATOR [OPTION ...] -- PROGRAM [ARG ...]
#
# As the harness's wrapper, with the toolchain's emulator:
#   ZEPHRA_TEST_WRAPPER="/abs/tests/qemu-run.sh qemu-aarch64 -L /usr/aarch64-linux-gnu --"
# (the harness splits that at blanks: no word may hold one).
set -e

emulator=""
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    emulator="$emulator $1"
    shift
done
if [ $# -lt 2 ]; then
    echo "usage: qemu-run.sh EMULATOR [OPTION ...] -- PROGRAM [ARG ...]" >&2
    exit 2
fi
shift

# An ELF file's machine (bytes 19 and 20, in hexadecimal); nothing for
# any other file.
machine() {
    set -- $(od -An -tx1 -N20 "$1" 2>/dev/null)
    [ $# -eq 20 ] && [ "$1$2$3$4" = 7f454c46 ] || return 0
    shift 18
    echo "$1$2"
}

program=$(machine "$1")
if [ -n "$program" ] && [ "$program" != "$(machine /proc/$$/exe)" ]; then
    exec $emulator "$@"
fi
exec "$@"

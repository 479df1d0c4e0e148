#!/bin/sh
# Installs the Debian packages the build and the tests need, if missing.
# Usage: scripts/deps.sh [windows] [cross] [extra package ...]
#   windows: also the cross compiler for the Windows build and Wine to run
#   its tests (the posix thread model, for std::thread; wine64 runs the
#   program, wine brings the "wine" command), and groff for the manual as
#   text in the Windows zip. Wine's recommended packages (fonts, sound,
#   graphics) are left out: the program is a console one.
#   cross: also the cross compilers for the Linux builds on aarch64 and on
#   s390x (big-endian) and qemu-user to run their programs and tests
#   (cmake/aarch64-linux-gnu.cmake, cmake/s390x-linux-gnu.cmake). qemu's
#   recommended qemu-user-binfmt is left out: the tests name qemu
#   themselves, and registering it with the kernel needs a privileged host.
# dpkg-dev brings dpkg-shlibdeps, which works out the Debian package's
# Depends; scripts/test.sh adds lintian, which checks that package.
# libgtest-dev brings GoogleTest's sources too, which the cross builds
# compile for their target.
set -e
norecommends=""
while [ $# -gt 0 ]; do
    case $1 in
    windows) norecommends="$norecommends g++-mingw-w64-x86-64-posix wine64 wine groff-base" ;;
    cross) norecommends="$norecommends g++-aarch64-linux-gnu g++-s390x-linux-gnu qemu-user" ;;
    *) break ;;
    esac
    shift
done

missing() {
    need=""
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed" || need="$need $pkg"
    done
    echo "$need"
}

need=$(missing cmake ninja-build g++ libgtest-dev dpkg-dev "$@")
neednorecommends=$(missing $norecommends)
[ -z "$need$neednorecommends" ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
echo "installing:$need$neednorecommends"
$SUDO apt-get update -qq
[ -n "$need" ] && DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $need
[ -n "$neednorecommends" ] &&
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $neednorecommends
exit 0

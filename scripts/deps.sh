#!/bin/sh
# Installs the Debian packages the build and the tests need, if missing.
# Usage: scripts/deps.sh [windows] [extra package ...]
#   windows: also the cross compiler for the Windows build and Wine to run
#   its tests (the posix thread model, for std::thread; wine64 runs the
#   program, wine brings the "wine" command), and groff for the manual as
#   text in the Windows zip. Wine's recommended packages (fonts, sound,
#   graphics) are left out: the program is a console one.
# dpkg-dev brings dpkg-shlibdeps, which works out the Debian package's
# Depends; scripts/test.sh adds lintian, which checks that package.
set -e
windows=""
if [ "$1" = windows ]; then
    shift
    windows="g++-mingw-w64-x86-64-posix wine64 wine groff-base"
fi

missing() {
    need=""
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed" || need="$need $pkg"
    done
    echo "$need"
}

need=$(missing cmake ninja-build g++ libgtest-dev dpkg-dev "$@")
needwin=$(missing $windows)
[ -z "$need$needwin" ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
echo "installing:$need$needwin"
$SUDO apt-get update -qq
[ -n "$need" ] && DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $need
[ -n "$needwin" ] &&
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $needwin
exit 0

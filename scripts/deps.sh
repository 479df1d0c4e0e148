#!/bin/sh
# Installs the Debian packages the build and the tests need, if missing.
# Usage: scripts/deps.sh [extra package ...]
set -e
need=""
for pkg in cmake ninja-build g++ libgtest-dev "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed" || need="$need $pkg"
done
[ -z "$need" ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
echo "installing:$need"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $need

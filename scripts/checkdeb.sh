#!/bin/sh
# Builds the Debian package of a build tree and checks it: lintian finds no
# error or warning, Depends comes from dpkg-shlibdeps (versioned, and no
# C++ library, which the program links in), the changelog's version is the
# package's, and the package carries the lintian override that a plain
# "cmake --install" leaves out (the files that install writes are the
# README's list). Exits 77 (a skipped test) when lintian is not installed.
# Usage: scripts/checkdeb.sh BUILD_DIR
set -e
dir=$1
[ -f "$dir/CPackConfig.cmake" ] || { echo "usage: checkdeb.sh BUILD_DIR" >&2; exit 2; }
if ! command -v lintian >/dev/null; then
    echo "checkdeb.sh: lintian is not installed (scripts/deps.sh lintian)"
    exit 77
fi
cd "$dir"
rm -f zephra_*.deb
cpack -G DEB >cpack.log 2>&1 || { cat cpack.log; exit 1; }
deb=$(ls zephra_*.deb)
status=0
fail() {
    echo "checkdeb.sh: $*"
    status=1
}
depends=$(dpkg-deb -f "$deb" Depends)
version=$(dpkg-deb -f "$deb" Version)
echo "$deb: Depends: $depends"
case $depends in *"libc6 (>= "*) ;; *) fail "Depends without a versioned libc6" ;; esac
case $depends in *libstdc++*) fail "Depends names the C++ library" ;; esac
changes=$(mktemp -d)
trap 'rm -rf "$changes"' EXIT
dpkg-deb -x "$deb" "$changes"
top=$(gzip -dc "$changes/usr/share/doc/zephra/changelog.gz" | head -n 1)
case $top in "zephra ($version) "*) ;; *) fail "changelog begins \"$top\", not version $version" ;; esac
[ -f "$changes/usr/share/lintian/overrides/zephra" ] || fail "the package has no lintian override"
cmake --install . --prefix "$changes/plain" >/dev/null
plain=$(cd "$changes/plain" && find . -type f | sort | tr '\n' ' ')
want="./bin/zephra ./share/doc/zephra/changelog.gz ./share/doc/zephra/copyright ./share/man/man1/zephra.1.gz "
[ "$plain" = "$want" ] || fail "cmake --install writes $plain, not $want"
# Every finding is shown, the informational ones and those overridden
# (with the reason) too; only errors and warnings fail. lintian warns when
# run as root: that line is no finding. Its temporary files (it leaves some)
# go to the directory removed at the end.
TMPDIR=$changes lintian --fail-on error,warning --display-info --show-overrides "$deb" >"$changes/lintian" 2>&1 ||
    fail "lintian found errors or warnings"
grep -v 'running with root privileges' "$changes/lintian" || true
exit $status

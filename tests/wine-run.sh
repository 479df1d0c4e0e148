#!/bin/sh
# Runs one program for the tests: a Windows program (*.exe) under Wine in the
# prefix PREFIX, made on first use; any other program as it is.
#
# Usage: tests/wine-run.sh PREFIX PROGRAM [ARG ...]
#        tests/wine-run.sh PREFIX --start  make PREFIX afresh and keep its
#                                          server running (a test run's setup)
#        tests/wine-run.sh PREFIX --stop   stop PREFIX's server (its cleanup)
#
# As the harness's wrapper:
#   ZEPHRA_TEST_WRAPPER="/abs/tests/wine-run.sh /abs/build/win/wineprefix"
# (the harness splits that at blanks: neither path may hold one).
#
# The run's TMP and TEMP reach the Windows program as they are: the prefix
# holds none in its registry, and Wine takes WINETMP and WINETEMP for them.
# ZEPHRA_WINE_DRIVES="D=. E=sub C/SUB=sub" maps drive letters to directories
# (relative to the current one) for this run alone; a letter with a path
# (C/SUB) puts the directory at that place of the drive, C:\SUB. Drive letters belong to a prefix,
# which every run shares, so such a run gets a copy of the prefix of its own
# (its files hard-linked) and its own Wine server: about a second longer.
set -e

prefix=$1
shift
case $prefix in
"") echo "usage: wine-run.sh PREFIX PROGRAM [ARG ...]" >&2; exit 2 ;;
/*) ;;
*) prefix=$PWD/$prefix ;;
esac
case $1 in
--start | --stop | *.exe | *.EXE) ;;
*) exec "$@" ;;
esac

wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine || echo wine)

# Every Wine command of a prefix must see the same TMPDIR, which holds the
# server's socket: with two, one prefix would get two servers.
unset TMPDIR DISPLAY WAYLAND_DISPLAY
export WINEDEBUG=-all
# Without a UTF-8 locale Wine reads arguments, the environment and file
# names as 7-bit ASCII.
[ -n "$LC_ALL$LANG" ] || export LC_ALL=C.UTF-8

# The directory of the server's socket: Debian's Wine names it in the file
# "wineserver" of the prefix.
socketdir() {
    [ -f "$1/wineserver" ] || return 0
    name=$(cat "$1/wineserver")
    case $name in wine-*) echo "/tmp/$name" ;; esac
}

# Whether PREFIX's server is up: its socket is named after the prefix
# directory's device and inode, in hexadecimal.
serverup() {
    dir=$(socketdir "$1")
    [ -n "$dir" ] || return 1
    id=$(stat -c '%D %i' "$1") || return 1
    [ -S "$dir/server-${id% *}-$(printf '%x' "${id#* }")/socket" ]
}

# The first program of a server starts Wine's background services, which
# keep that program's standard streams open until the server ends: start
# them from a program of no streams, so that no test's output stays open.
startservices() {
    WINEPREFIX=$1 "$wine" cmd /c exit 0 </dev/null >/dev/null 2>&1 9>&- || true
}

stopserver() {
    WINEPREFIX=$1 wineserver -k 2>/dev/null || true
    dir=$(socketdir "$1")
    [ -z "$dir" ] || rm -rf "$dir"
}

makeprefix() {
    [ ! -d "$prefix" ] || stopserver "$prefix"
    rm -rf "$prefix" "$prefix.runs"
    mkdir -p "$(dirname "$prefix")"
    if ! (
        export WINEPREFIX="$prefix"
        "$wine" wineboot -i
        for var in TMP TEMP; do
            "$wine" reg delete 'HKCU\Environment' /v $var /f
            "$wine" reg delete 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' /v $var /f
        done
        # The server writes the registry to disk when it ends.
        wineserver -w
    ) >"$prefix.log" 2>&1 9>&-; then
        echo "wine-run.sh: could not make the Wine prefix $prefix; see $prefix.log" >&2
        exit 125
    fi
    touch "$prefix/.ready"
}

# Makes the prefix if needed (or afresh) and starts its services, under a
# lock since parallel tests may start together. Wine's server and services
# outlive the commands that start them: none may inherit the lock.
withprefix() {
    mkdir -p "$(dirname "$prefix")"
    exec 9>"$prefix.lock"
    flock 9
    if [ "$1" = afresh ] || [ ! -e "$prefix/.ready" ]; then
        makeprefix
    fi
    [ "$1" != afresh ] || WINEPREFIX=$prefix wineserver -p </dev/null >/dev/null 2>&1 9>&-
    serverup "$prefix" || startservices "$prefix"
    exec 9>&-
}

case $1 in
--start)
    withprefix afresh
    startservices "$prefix"
    exit 0
    ;;
--stop)
    stopserver "$prefix"
    exit 0
    ;;
esac

[ -e "$prefix/.ready" ] && serverup "$prefix" || withprefix
export WINEPREFIX="$prefix"

# Wine drops the Unix TMP and TEMP and takes WINETMP and WINETEMP in their
# place. A variable set to nothing stays set.
[ -z "${TMP+set}" ] || export WINETMP="$TMP"
[ -z "${TEMP+set}" ] || export WINETEMP="$TEMP"
unset TMP TEMP

# A write over the file-size limit is to fail as on a full disk, not to
# end Wine with SIGXFSZ.
trap '' XFSZ
# On a terminal Wine would give the program a console of it (code page 437
# and the like); the program reads no standard input.
[ ! -t 0 ] || exec </dev/null

if [ -z "${ZEPHRA_WINE_DRIVES+set}" ]; then
    exec "$wine" "$@"
fi

drives=$ZEPHRA_WINE_DRIVES
unset ZEPHRA_WINE_DRIVES
mkdir -p "$prefix.runs"
run=$(mktemp -d "$prefix.runs/run.XXXXXX")
cleanup() {
    stopserver "$run"
    rm -rf "$run"
}
trap cleanup EXIT
cp -al "$prefix/." "$run/"
# The server rewrites registry files in place: each copy needs its own.
for reg in "$prefix"/*.reg; do
    cp --remove-destination "$reg" "$run/"
done
rm -f "$run/wineserver" "$run/.ready"
for pair in $drives; do
    spot=${pair%%=*}
    letter=$(echo "${spot%%/*}" | tr 'A-Z' 'a-z')
    dir=$(cd "${pair#*=}" && pwd)
    case $spot in
    */*) ln -sfn "$dir" "$run/dosdevices/$letter:/${spot#*/}" ;;
    *) ln -sfn "$dir" "$run/dosdevices/$letter:" ;;
    esac
done
export WINEPREFIX="$run"
status=0
"$wine" "$@" || status=$?
cleanup
trap - EXIT
# Wine ended by a signal: end the same way, so that the caller sees it.
if [ "$status" -gt 128 ] && [ "$status" -lt 160 ]; then
    trap - "$((status - 128))" 2>/dev/null || true
    kill -"$((status - 128))" $$
fi
exit "$status"

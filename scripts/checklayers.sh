#!/bin/sh
# Checks that the program's folders form layers: a file may include the
# headers of its own folder and of the folders below it, never of one
# above. Since the layers are in one line, no circle can form either.
# Tests, fuzz targets and benchmarks stand on top: each includes the
# program's rooms, its own folder and check/ (the checks from outside
# that tests and fuzz targets share), never another one's folder.
#
#   common    the settings, build-size knobs, file names, messages, die
#             and progress
#   platform  the operating system's services
#   report    the clock, the counters and the statistics report
#   records   reading records, the comparison rules, the batch sort
#   runs      writing records, work files and runs, the merge
#   driver    the entry and the command line
set -e
cd "$(dirname "$0")/.."
layers="common platform report records runs driver"
status=0
level() {
    n=0
    for l in $layers; do
        [ "$l" = "$1" ] && { echo $n; return; }
        n=$((n + 1))
    done
    echo -1
}
for dir in $layers; do
    from=$(level "$dir")
    for file in "$dir"/*.h "$dir"/*.cpp; do
        [ -e "$file" ] || continue
        for target in $(sed -n 's/^#include "\([^/"]*\)\/.*/\1/p' "$file" | sort -u); do
            to=$(level "$target")
            if [ "$to" -lt 0 ]; then
                echo "$file: includes from $target/, which is no layer of the program"
                status=1
            elif [ "$to" -gt "$from" ]; then
                echo "$file: includes from $target/, a layer above $dir/"
                status=1
            fi
        done
    done
done
for dir in tests fuzz bench; do
    for file in "$dir"/*.h "$dir"/*.cpp; do
        [ -e "$file" ] || continue
        for target in $(sed -n 's/^#include "\([^/"]*\)\/.*/\1/p' "$file" | sort -u); do
            case "$target" in
            "$dir" | check) ;;
            *)
                if [ "$(level "$target")" -lt 0 ]; then
                    echo "$file: includes from $target/, which is neither a room nor check/"
                    status=1
                fi
                ;;
            esac
        done
    done
done
for file in check/*.h; do
    [ -e "$file" ] || continue
    for target in $(sed -n 's/^#include "\([^/"]*\)\/.*/\1/p' "$file" | sort -u); do
        if [ "$target" != check ] && [ "$(level "$target")" -lt 0 ]; then
            echo "$file: includes from $target/, which is no room of the program"
            status=1
        fi
    done
done
[ "$status" -eq 0 ] && echo "layers: every include runs downward"
exit "$status"

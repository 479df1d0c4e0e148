#!/bin/sh
# Replays the fuzz corpora (fuzz/corpus) once through a coverage build of
# the fuzz targets (clang's source coverage, no sanitizers) and prints what
# they reach: the line coverage of each source file of the program, and
# how often the places below ran, for each target's corpus together:
#   - the sort's passes shared out to threads, per rule (parallelpass);
#   - loads that ended with a full table (the spill of a full batch);
#   - the merge, per rule (mergeall), /R, /C and /I among them;
#   - line and block reads that refilled the buffer in the middle of a
#     record;
#   - the Windows text rules (textarrived of streamtext_win.cpp).
# Usage: scripts/fuzzcoverage.sh [source tree, default this one]
# The report of llvm-cov is left in build/fuzzcov/report.txt.
set -e
cd "$(dirname "$0")/.."
here=$(pwd)
src=${1:-$here}
scripts/deps.sh clang libclang-rt-dev llvm
dir=$here/build/fuzzcov
[ "$src" = "$here" ] || dir=$dir-$(basename "$src")
cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DZEPHRA_FUZZ=ON -DZEPHRA_TESTS=OFF \
    -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping" \
    -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" >/dev/null
targets=""
for t in args input both whole compare wintext; do
    [ -d "$src/fuzz/corpus/$t" ] && targets="$targets $t"
done
cmake --build "$dir" --target $(for t in $targets; do printf 'fuzz_%s ' "$t"; done) >/dev/null
work=$(mktemp -d /tmp/zephra-fuzzcov-XXXXXX)
trap 'rm -rf "$work"' EXIT
objects=""
for t in $targets; do
    # fuzz_wintext builds the shared stream code of its own: its profile
    # stays out of the program's table.
    LLVM_PROFILE_FILE="$work/$t-%m.profraw" TMPDIR="$work" \
        "$dir/fuzz/fuzz_$t" -runs=0 "$src/fuzz/corpus/$t" >"$work/$t.log" 2>&1 ||
        { echo "fuzz_$t failed on its corpus:"; tail -30 "$work/$t.log"; exit 1; }
    llvm-profdata merge -sparse "$work/$t"-*.profraw -o "$work/$t.profdata"
    [ "$t" = wintext ] || objects="$objects -object $dir/fuzz/fuzz_$t"
done
llvm-profdata merge -sparse $(for t in $targets; do [ "$t" = wintext ] || echo "$work/$t.profdata"; done) \
    -o "$work/all.profdata"
first=$(echo $objects | cut -d' ' -f2)
rest=$(echo $objects | cut -d' ' -f3-)
llvm-cov report "$first" $rest -instr-profile="$work/all.profdata" \
    -ignore-filename-regex='(^|/)fuzz/[a-z_]+\.(cpp|h)$|^/usr/' >"$dir/report.txt"
echo "== line coverage of the program's sources (all corpora)"
awk 'NR == 1 || /TOTAL/ || /\.(cpp|h) /' "$dir/report.txt" | awk '{print $1, $8, $9, $10}' | column -t
if [ -d "$src/fuzz/corpus/wintext" ]; then
    echo "== line coverage of the Windows text rules (wintext corpus)"
    llvm-cov report "$dir/fuzz/fuzz_wintext" -instr-profile="$work/wintext.profdata" \
        "$src/platform/streamtext_win.cpp" "$src/platform/stream.cpp" |
        awk 'NR == 1 || /TOTAL/ || /\.(cpp|h) /' | awk '{print $1, $8, $9, $10}' | column -t
fi
echo "== how often the places ran"
for t in $targets; do
    llvm-cov export "$dir/fuzz/fuzz_$t" -instr-profile="$work/$t.profdata" -format=text \
        -skip-expansions >"$work/$t.json"
done
python3 - "$work" $targets <<'EOF'
import json, subprocess, sys, re
work, targets = sys.argv[1], sys.argv[2:]
def demangle(names):
    out = subprocess.run(['c++filt'], input='\n'.join(names), capture_output=True, text=True).stdout
    return out.split('\n')
def rule(name):
    m = re.search(r'linerule<(true|false), (true|false), &\(?(\w+)', name)
    if m:
        parts = [('/R' if m.group(1) == 'true' else ''), ('/I' if m.group(2) == 'true' else ''),
                 ('/C' if 'fold' in m.group(3) else '')]
        return 'text ' + (' '.join(p for p in parts if p) or 'plain')
    if 'fastfield<true>' in name: return 'fields /C'
    if 'fastfield<false>' in name: return 'fields'
    if 'blockrule' in name: return 'binary'
    if 'short (*)(char const*, char const*)' in name: return 'through the pointer (columns)'
    return '?'
rows = {}
for t in targets:
    data = json.load(open(f'{work}/{t}.json'))['data'][0]
    funcs = data['functions']
    names = demangle([f['name'] for f in funcs])
    def region(path_end, code, line_has=''):
        # the count of the region that starts where code starts, on a
        # line that holds line_has
        for f in data['files']:
            if not f['filename'].endswith(path_end): continue
            src = open(f['filename']).read().split('\n')
            for seg in f['segments']:
                line, col, count, hascount = seg[:4]
                text = src[line - 1]
                if hascount and text[col - 1:].startswith(code) and line_has in text: return count
        return 0
    def calls(fname):
        return sum(f['count'] for f, n in zip(funcs, names) if n.startswith(fname + '('))
    for f, name in zip(funcs, names):
        if f['count'] == 0: continue
        if 'parallelpass<' in name: rows.setdefault(('parallelpass', rule(name)), {})[t] = f['count']
        if 'mergeall<' in name: rows.setdefault(('mergeall', rule(name)), {})[t] = f['count']
        if 'textarrived' in name and any('streamtext_win' in fn for fn in f['filenames']):
            rows.setdefault(('Windows textarrived', ''), {})[t] = f['count']
    full = region('records/input.cpp', 'return endload(reserve, t0, 1)')
    if full: rows.setdefault(('full table ends a load', ''), {})[t] = full
    # A read goes on into a refilled buffer in the middle of its record
    # when its loop takes bytes more often than once for each read that
    # got any (a read that got none met the end).
    for fname, take, none in (('sgets', 'size_t want', 'n == 0 && !s->err'),
                              ('sread', 'size_t take = std::min', 'got == 0 && !s->err')):
        more = region('platform/stream.cpp', take) - calls(fname) + \
            region('platform/stream.cpp', 's->eof = true', none)
        if more > 0: rows.setdefault(('read refills mid-record: ' + fname, ''), {})[t] = more
print('%-36s %-32s %s' % ('place', 'rule', '  '.join('%8s' % t for t in targets)))
for (place, r), counts in sorted(rows.items()):
    print('%-36s %-32s %s' % (place, r, '  '.join('%8s' % counts.get(t, 0) for t in targets)))
EOF

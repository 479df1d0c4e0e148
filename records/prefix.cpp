#include "records/prefix.h"

#include <cstring>

#include "records/fastrules.h"

// The prefix is built a word at a time: eight bytes loaded at once, the
// first in the lowest byte (loadbytes), the key's end and the capitals
// found with masks over all eight, and the word turned round at the end,
// so that the first byte is the highest on either byte order. Every record
// lies in a block with BLOCKPAD readable bytes after it, so a load that
// starts at or before a record's terminator (or its last byte) stays
// within its block; the bytes past the key's end are cleared.
static constexpr uint64_t ONES = 0x0101010101010101u, HIGHS = 0x8080808080808080u;
static constexpr uint64_t LOWS = ~HIGHS;

// A 0x80 in each byte of x that is zero, nothing in the others.
static uint64_t zeros(uint64_t x) { return ~(((x & LOWS) + LOWS) | x) & HIGHS; }

// The bytes from 'A' to 'Z' of x made small: 0x20 added to each.
static uint64_t foldword(uint64_t x) {
    uint64_t low = x & LOWS;
    uint64_t fromA = low + (0x80 - 'A') * ONES, pastZ = low + (0x80 - 'Z' - 1) * ONES;
    uint64_t capitals = fromA & ~pastZ & ~x & HIGHS;
    return x | capitals >> 2;
}

// The bytes of x before the first one marked in ends (a 0x80 in it), the
// marked one kept too when KEEP: the others cleared. No mark: all kept.
template <bool KEEP> static uint64_t upto(uint64_t x, uint64_t ends) {
    uint64_t first = ends & -ends;
    return x & (KEEP ? (first << 1) - 1 : first - 1);
}

// Word x, first byte lowest, as the prefix: first byte highest.
static uint64_t turned(uint64_t x) { return __builtin_bswap64(x); }

// A line ends at its terminator, which is the smallest byte: a shorter
// line's zeros meet the longer one's bytes as its terminator does.
static uint64_t lineprefix(const char *rec, const compareplan &plan) {
    if (plan.kind == keykind::trim) rec = skipws(rec);
    uint64_t x = loadbytes(rec);
    x = upto<false>(x, zeros(x));
    return turned(plan.nocase ? foldword(x) : x);
}

// The first width bytes of a word (all eight from a width of eight).
static uint64_t widthmask(size_t width) {
    return width >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * width)) - 1;
}

// From the key's start, found as the key rule finds it, at most its width.
static uint64_t columnprefix(const char *rec, const compareplan &plan) {
    const keyspec &key = sortopts.keys[0];
    if (sortopts.ignorews) rec = skipws(rec);
    const char *s = rec + strnlen(rec, size_t(key.pos - 1));
    if (sortopts.ignorews) s = skipws(s);
    uint64_t x = loadbytes(s) & widthmask(key.width);
    x = upto<false>(x, zeros(x));
    return turned(plan.nocase ? foldword(x) : x);
}

// A field with the byte the rule compares at its end (the separator or the
// terminator): where both fields end there, the zeros after are alike. The
// separator is no letter under /C (the plan has no prefix then), so the
// fold leaves it as it is.
static uint64_t fieldprefix(const char *rec, const compareplan &plan) {
    unsigned char sep = sortopts.separator;
    if (sortopts.ignorews) rec = skipws(rec);
    auto *start = fastfieldstart(rec, fieldskip(sortopts.keys[0].pos), sep);
    uint64_t x = loadbytes(reinterpret_cast<const char *>(start));
    x = upto<true>(x, zeros(x) | zeros(x ^ (sep * ONES)));
    return turned(plan.nocase ? foldword(x) : x);
}

// Every key of the binary rule has the same length in every record, so a
// key of fewer than eight bytes is followed by the same zeros in each.
static uint64_t blockprefix(const char *rec) {
    const keyspec &key = sortopts.keys[0];
    size_t width = keybytes(key);
    if (width == 0) return 0;
    return turned(loadbytes(rec + key.pos) & widthmask(width));
}

uint64_t keyprefix(const char *rec, const compareplan &plan) {
    if (!plan.prefixed) return 0;
    uint64_t x = 0;
    switch (plan.kind) {
    case keykind::whole:
    case keykind::trim: x = lineprefix(rec, plan); break;
    case keykind::column: x = columnprefix(rec, plan); break;
    case keykind::field: x = fieldprefix(rec, plan); break;
    case keykind::block: x = blockprefix(rec); break;
    case keykind::called: return 0;
    }
    // The rules exchange their records under /R: the complement orders so.
    return plan.reverse ? ~x : x;
}

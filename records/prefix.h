// The key prefix: the first eight bytes of a record's key 1 as its rule
// sees them, held beside the record in the sort's table and the merge's
// run heads, so that most comparisons need not find the key afresh. Two
// prefixes compared as unsigned numbers order as the rule orders their
// records wherever they differ; where they are equal the rule decides,
// from the start of the records. Each kind builds its own from its key
// (records/kinds.h), with `packed`.
#pragma once
#include <cstddef>
#include <cstdint>

#include "records/fastrules.h"
#include "records/rules.h"
#include "report/counters.h"

// A slot of the record table: a record and its prefix.
struct recslot {
    uint64_t prefix;
    char *rec;
};

// The prefix of rec under plan; 0 for every record where the plan has none.
uint64_t keyprefix(const char *rec, const compareplan &plan);

// A prefix is built a word at a time: eight bytes loaded at once, the
// first in the lowest byte (loadbytes), the key's end and the capitals
// found with masks over all eight, and the word turned round at the end,
// so that the first byte is the highest on either byte order. Every record
// lies in a block with BLOCKPAD readable bytes after it, so a load that
// starts at or before a record's terminator (or its last byte) stays
// within its block; the bytes past the key's end are cleared.
namespace prefixword {
inline constexpr uint64_t ONES = 0x0101010101010101u, HIGHS = 0x8080808080808080u;
inline constexpr uint64_t LOWS = ~HIGHS;

// A 0x80 in each byte of x that is zero, nothing in the others.
inline uint64_t zeros(uint64_t x) { return ~(((x & LOWS) + LOWS) | x) & HIGHS; }

// The bytes from 'A' to 'Z' of x made small: 0x20 added to each.
inline uint64_t foldword(uint64_t x) {
    uint64_t low = x & LOWS;
    uint64_t fromA = low + (0x80 - 'A') * ONES, pastZ = low + (0x80 - 'Z' - 1) * ONES;
    uint64_t capitals = fromA & ~pastZ & ~x & HIGHS;
    return x | capitals >> 2;
}

// The bytes of x before the first one marked in ends (a 0x80 in it), the
// marked one kept too when KEEP: the others cleared. No mark: all kept.
template <bool KEEP> inline uint64_t upto(uint64_t x, uint64_t ends) {
    uint64_t first = ends & -ends;
    return x & (KEEP ? (first << 1) - 1 : first - 1);
}

// Word x, first byte lowest, as the prefix: first byte highest.
inline uint64_t turned(uint64_t x) { return __builtin_bswap64(x); }

// The first width bytes of a word (all eight from a width of eight).
inline uint64_t widthmask(size_t width) {
    return width >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * width)) - 1;
}
} // namespace prefixword

// Up to width bytes of a line from s, folded under /C, ending at the
// line's terminator, which is the smallest byte: a shorter line's zeros
// meet the longer one's bytes as its terminator does.
inline uint64_t lineword(const char *s, size_t width, bool nocase) {
    using namespace prefixword;
    uint64_t x = loadbytes(s) & widthmask(width);
    x = upto<false>(x, zeros(x));
    return turned(nocase ? foldword(x) : x);
}

// A field from start with the byte that ends it (the separator or the
// terminator), folded under /C: where both fields end there, the zeros
// after are alike. The separator is no letter under /C (the plan has no
// prefix then), so the fold leaves it as it is.
inline uint64_t fieldword(const unsigned char *start, unsigned char sep, bool nocase) {
    using namespace prefixword;
    uint64_t x = loadbytes(reinterpret_cast<const char *>(start));
    x = upto<true>(x, zeros(x) | zeros(x ^ (sep * ONES)));
    return turned(nocase ? foldword(x) : x);
}

// The first width bytes of a binary key, which has that length in every
// record: a key of fewer than eight bytes is followed by the same zeros
// in each.
inline uint64_t blockword(const char *key, size_t width) {
    using namespace prefixword;
    if (width == 0) return 0;
    return turned(loadbytes(key) & widthmask(width));
}

// A comparison that the prefixes decide where they differ, counting what
// the rule counts for such a call: one, for key 1. RULE decides the others.
template <class Rule> struct shortcut {
    static constexpr bool readsrecords = false; // on most calls
    Rule rule;
    int16_t operator()(uint64_t pa, const char *a, uint64_t pb, const char *b) const {
        if (pa != pb) {
            // One, through a register the optimiser cannot see into: where
            // every call adds a constant, GCC derives the count from the
            // sort's loop counters instead, and spills the loop's registers.
            uint32_t one = 1;
            asm("" : "+r"(one));
            compares += one;
            return pa < pb ? -1 : 1;
        }
        return rule(a, b);
    }
};

// A comparison without prefixes: RULE decides every call.
template <class Rule> struct noshortcut {
    static constexpr bool readsrecords = true;
    Rule rule;
    int16_t operator()(uint64_t, const char *a, uint64_t, const char *b) const {
        return rule(a, b);
    }
};

// Call run with the plan's comparison of (prefix, record) pairs, its rule
// in the form that form gives (a plain or a fast form).
template <class Rule, class Run> void withshortcut(const compareplan &plan, Rule rule, Run &&run) {
    if (plan.prefixed) return run(shortcut<Rule>{rule});
    run(noshortcut<Rule>{rule});
}

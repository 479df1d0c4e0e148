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

#include "records/rules.h"
#include "report/counters.h"

// A slot of the record table: a record and its prefix.
struct recslot {
    uint64_t prefix;
    char *rec;
};

// The prefix of rec under plan; 0 for every record where the plan has none.
uint64_t keyprefix(const char *rec, const compareplan &plan);

// Up to most (at most eight) bytes from p, each folded under /C, the first
// in the highest byte and zeros after the last; the key ends early after
// a byte for which ends() holds. Built with shifts, so that the number is
// the same on either byte order.
template <class Ends>
inline uint64_t packed(const char *from, size_t most, bool nocase, Ends ends) {
    auto *p = reinterpret_cast<const unsigned char *>(from);
    if (most > 8) most = 8;
    uint64_t x = 0;
    size_t n = 0;
    while (n < most) {
        unsigned char c = p[n++];
        x = x << 8 | (nocase ? fold(c) : c);
        if (ends(c)) break;
    }
    return n == 0 ? 0 : x << (8 * (8 - n));
}

// A line ends at its terminator, which is the smallest byte: a shorter
// line's zeros meet the longer one's bytes as its terminator does.
inline bool terminator(unsigned char c) { return c == 0; }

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

#include "records/prefix.h"

#include <cstring>

// Up to most (at most eight) bytes from p, each folded under /C, the first
// in the highest byte and zeros after the last; the key ends early after
// a byte for which ends() holds. Built with shifts, so that the number is
// the same on either byte order.
template <class Ends>
static uint64_t packed(const char *from, size_t most, bool nocase, Ends ends) {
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
static bool terminator(unsigned char c) { return c == 0; }

static uint64_t lineprefix(const char *rec, const compareplan &plan) {
    if (plan.kind == keykind::trim) rec = skipws(rec);
    return packed(rec, 8, plan.nocase, terminator);
}

// From the key's start, found as the key rule finds it, at most its width.
static uint64_t columnprefix(const char *rec, const compareplan &plan) {
    const keyspec &key = sortopts.keys[0];
    if (sortopts.ignorews) rec = skipws(rec);
    const char *s = rec + strnlen(rec, size_t(key.pos - 1));
    if (sortopts.ignorews) s = skipws(s);
    return packed(s, key.width, plan.nocase, terminator);
}

// A field with the byte the rule compares at its end (the separator or the
// terminator): where both fields end there, the zeros after are alike.
static uint64_t fieldprefix(const char *rec, const compareplan &plan) {
    unsigned char sep = sortopts.separator;
    if (sortopts.ignorews) rec = skipws(rec);
    auto *start = fieldstart(rec, fieldskip(sortopts.keys[0].pos), sep);
    return packed(reinterpret_cast<const char *>(start), 8, plan.nocase,
                  [sep](unsigned char c) { return c == sep || c == 0; });
}

// Every key of the binary rule has the same length in every record, so a
// key of fewer than eight bytes is followed by the same zeros in each.
static uint64_t blockprefix(const char *rec) {
    const keyspec &key = sortopts.keys[0];
    return packed(rec + key.pos, keybytes(key), false, [](unsigned char) { return false; });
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

// The order of records: one family of interchangeable comparisons.
#pragma once
#include <cstdint>
#include <cstring>
#include <utility>

#include "driver/sortopts.h"
#include "report/clock.h"

// Negative: a goes first; 0: neither; positive: a goes after b.
using comparefn = int16_t (*)(const char *a, const char *b);

// The comparison the sort and the merge use, set by the batch sort.
extern comparefn activecompare;

int16_t wholecompare(const char *a, const char *b);  // whole lines
int16_t trimcompare(const char *a, const char *b);   // lines past leading blanks (/I)
int16_t keycompare(const char *a, const char *b);    // column or field keys (/N, /M)
int16_t blockcompare(const char *a, const char *b);  // binary records (/W)
// One column key of c's width w.
int16_t columncompare(const char *a, const char *b, uint16_t c, uint16_t w);
// One field key, field number f.
int16_t fieldcompare(const char *a, const char *b, uint16_t f);
// The comparison the settings ask for.
comparefn choosecompare();

// Inline forms of the whole-line rules, with the settings fixed, for the
// sort's inner loop.
inline const char *skipws(const char *p) {
    while (*p == ' ' || *p == '\t') p++;
    return p;
}

inline unsigned char fold(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

inline int16_t foldcompare(const char *s, const char *t) {
    auto *x = reinterpret_cast<const unsigned char *>(s);
    auto *y = reinterpret_cast<const unsigned char *>(t);
    for (;; x++, y++) {
        unsigned char p = fold(*x), q = fold(*y);
        if (p != q) return p < q ? -1 : 1;
        if (p == 0) return 0;
    }
}

// Whole strings a machine word at a time. Reads up to 7 bytes past each
// terminator, so it is only for record blocks, which are padded for it.
inline int16_t wordcompare(const char *s, const char *t) {
    constexpr uint64_t ONES = 0x0101010101010101u, HIGHS = 0x8080808080808080u;
    for (;; s += 8, t += 8) {
        uint64_t x, y;
        std::memcpy(&x, s, 8);
        std::memcpy(&y, t, 8);
        uint64_t stop = (x ^ y) | ((x - ONES) & ~x & HIGHS);
        if (stop) {
            int at = __builtin_ctzll(stop) / 8;
            unsigned char p = static_cast<unsigned char>(s[at]);
            unsigned char q = static_cast<unsigned char>(t[at]);
            return int16_t((p > q) - (p < q));
        }
    }
}

// Case-folded strings; equal words are passed over whole.
inline int16_t wordfoldcompare(const char *s, const char *t) {
    constexpr uint64_t ONES = 0x0101010101010101u, HIGHS = 0x8080808080808080u;
    for (;; s += 8, t += 8) {
        uint64_t x, y;
        std::memcpy(&x, s, 8);
        std::memcpy(&y, t, 8);
        if (x == y && !((x - ONES) & ~x & HIGHS)) continue;
        for (int i = 0; i < 8; i++) {
            unsigned char p = fold(static_cast<unsigned char>(s[i]));
            unsigned char q = fold(static_cast<unsigned char>(t[i]));
            if (p != q) return p < q ? -1 : 1;
            if (p == 0) return 0;
        }
    }
}

// PADDED: both records lie in padded record blocks, so whole words may be
// read; otherwise the string functions are used.
template <bool REVERSE, bool NOCASE, bool TRIM, bool PADDED = false>
inline int16_t linecompare(const char *a, const char *b) {
    compares++;
    if (TRIM) {
        a = skipws(a);
        b = skipws(b);
    }
    if (REVERSE) std::swap(a, b);
    if (PADDED) return NOCASE ? wordfoldcompare(a, b) : wordcompare(a, b);
    if (NOCASE) return foldcompare(a, b);
    int r = std::strcmp(a, b);
    return int16_t((r > 0) - (r < 0));
}

// A comparison as a type of its own, so that a template using it calls it
// directly.
template <comparefn F> struct direct {
    int16_t operator()(const char *a, const char *b) const { return F(a, b); }
};

// Run run(compare) with the whole-line rules in their direct, padded form;
// for records in padded blocks only. The other rules are passed as they are.
template <class Run> void withpadded(comparefn compare, Run &&run) {
    bool r = sortopts.reverse, c = sortopts.nocase;
    if (compare == wholecompare) {
        if (!r && !c) return run(direct<linecompare<false, false, false, true>>{});
        if (r && !c) return run(direct<linecompare<true, false, false, true>>{});
        if (!r && c) return run(direct<linecompare<false, true, false, true>>{});
        return run(direct<linecompare<true, true, false, true>>{});
    }
    if (compare == trimcompare) {
        if (!r && !c) return run(direct<linecompare<false, false, true, true>>{});
        if (r && !c) return run(direct<linecompare<true, false, true, true>>{});
        if (!r && c) return run(direct<linecompare<false, true, true, true>>{});
        return run(direct<linecompare<true, true, true, true>>{});
    }
    run(compare);
}

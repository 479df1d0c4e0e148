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

template <bool REVERSE, bool NOCASE, bool TRIM>
inline int16_t linecompare(const char *a, const char *b) {
    compares++;
    if (TRIM) {
        a = skipws(a);
        b = skipws(b);
    }
    if (REVERSE) std::swap(a, b);
    if (NOCASE) return foldcompare(a, b);
    int r = std::strcmp(a, b);
    return int16_t((r > 0) - (r < 0));
}

// The order of records: one family of interchangeable comparisons.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "driver/sortopts.h"
#include "report/clock.h"

// Negative: a goes first; 0: neither; positive: a goes after b.
using comparefn = int16_t (*)(const char *a, const char *b);

// The comparison the sort and the merge use, set by the batch sort.
extern comparefn activecompare;

int16_t wholecompare(const char *a, const char *b); // whole lines
int16_t trimcompare(const char *a, const char *b);  // lines past leading blanks (/I)
int16_t keycompare(const char *a, const char *b);   // column or field keys (/N, /M)
int16_t blockcompare(const char *a, const char *b); // binary records (/W)
// One column key of c's width w.
int16_t columncompare(const char *a, const char *b, uint16_t c, uint16_t w);
// One field key, field number f.
int16_t fieldcompare(const char *a, const char *b, uint16_t f);
// The comparison the settings ask for.
comparefn choosecompare();

// Inline forms of the whole-line rules, with the settings fixed, for the
// sort's inner loop.
inline const char *skipws(const char *p) {
    while (*p == ' ' || *p == '\t')
        p++;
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
            // The deciding bytes are taken from the words already loaded
            // (the low byte first), which keeps a load off the merge's
            // chain of dependent comparisons.
            int at = __builtin_ctzll(stop) & ~7;
            unsigned p, q;
            if constexpr (std::endian::native == std::endian::little) {
                p = unsigned(x >> at) & 0xFF;
                q = unsigned(y >> at) & 0xFF;
            } else {
                p = static_cast<unsigned char>(s[at / 8]);
                q = static_cast<unsigned char>(t[at / 8]);
            }
            return int16_t((p > q) - (p < q));
        }
    }
}

#ifdef __SSE2__
inline __m128i fold16(__m128i x) {
    __m128i capital = _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8('A' - 1)),
                                    _mm_cmplt_epi8(x, _mm_set1_epi8('Z' + 1)));
    return _mm_add_epi8(x, _mm_and_si128(capital, _mm_set1_epi8('a' - 'A')));
}
#endif

// Case-folded strings, sixteen bytes at a time where the machine has
// them. Reads up to 15 bytes past each terminator: record blocks only.
inline int16_t wordfoldcompare(const char *s, const char *t) {
#ifdef __SSE2__
    const __m128i zeros = _mm_setzero_si128();
    for (;; s += 16, t += 16) {
        __m128i x = fold16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s)));
        __m128i y = fold16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(t)));
        unsigned stop = (~unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) & 0xFFFFu) |
                        unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(x, zeros)));
        if (!stop) continue;
        // Where each side is the greater or equal, from the folded bytes:
        // the sign at the first stop needs no further load.
        __m128i top = _mm_max_epu8(x, y);
        unsigned xge = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(top, x)));
        unsigned yge = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(top, y)));
        unsigned first = stop & -stop;
        return int16_t(((xge & first) != 0) - ((yge & first) != 0));
    }
#else
    return foldcompare(s, t);
#endif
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

// A column key starts at byte c - 1, or at the terminator of a record that
// ends before it, and covers at most w bytes.
template <bool NOCASE>
inline int16_t columnkey(const char *a, const char *b, uint16_t c, uint16_t w) {
    size_t start = c ? size_t(c - 1) : 0;
    const char *s = a + strnlen(a, start);
    const char *t = b + strnlen(b, start);
    if (sortopts.ignorews) {
        s = skipws(s);
        t = skipws(t);
    }
    if (!NOCASE) {
        int r = std::strncmp(s, t, w);
        return int16_t((r > 0) - (r < 0));
    }
    for (uint16_t i = 0; i < w; i++) {
        unsigned char p = fold(static_cast<unsigned char>(s[i]));
        unsigned char q = fold(static_cast<unsigned char>(t[i]));
        if (p != q) return p < q ? -1 : 1;
        if (p == 0) return 0;
    }
    return 0;
}

// Past k separators, or at the terminator when the record has fewer.
inline const unsigned char *fieldstart(const char *rec, unsigned k, unsigned char sep) {
    for (; k > 0; k--) {
        const char *at = std::strchr(rec, sep);
        if (!at) return reinterpret_cast<const unsigned char *>(rec + std::strlen(rec));
        rec = at + 1;
    }
    return reinterpret_cast<const unsigned char *>(rec);
}

// The same thirty-two bytes at a time, for records in padded blocks: it
// may read up to 31 bytes past the terminator. The separators of a window
// are taken from one mask, so that the first few fields of a line cost a
// single step with no branch that depends on their lengths.
inline const unsigned char *paddedfieldstart(const char *rec, unsigned k, unsigned char sep) {
#ifdef __SSE2__
    const __m128i seps = _mm_set1_epi8(char(sep)), zeros = _mm_setzero_si128();
    if (k == 0) return reinterpret_cast<const unsigned char *>(rec);
    for (;; rec += 32) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rec));
        __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rec + 16));
        unsigned hits = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(x, seps))) |
                        unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(y, seps))) << 16;
        unsigned end = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(x, zeros))) |
                       unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(y, zeros))) << 16;
        if (end) hits &= (end & -end) - 1; // separators before the terminator
        for (; hits; hits &= hits - 1)
            if (--k == 0) return reinterpret_cast<const unsigned char *>(rec + __builtin_ctz(hits) + 1);
        if (end) return reinterpret_cast<const unsigned char *>(rec + __builtin_ctz(end));
    }
#else
    return fieldstart(rec, k, sep);
#endif
}

// Two fields from their starts: they end where both hold the same
// separator or terminator; the difference of the deciding bytes.
template <bool NOCASE>
inline int16_t fieldbytes(const unsigned char *s, const unsigned char *t, unsigned char sep) {
    for (;; s++, t++) {
        unsigned char x = *s, y = *t;
        if (x == y) {
            if (x == sep || x == 0) return 0;
            continue;
        }
        if (!NOCASE) return int16_t(x - y);
        x = fold(x);
        y = fold(y);
        if (x != y) return int16_t(x - y);
    }
}

// The same sixteen bytes at a time, for records in padded blocks.
template <bool NOCASE>
inline int16_t paddedfieldbytes(const unsigned char *s, const unsigned char *t, unsigned char sep) {
#ifdef __SSE2__
    const __m128i seps = _mm_set1_epi8(char(sep)), zeros = _mm_setzero_si128();
    for (;; s += 16, t += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
        __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(t));
        __m128i same = _mm_cmpeq_epi8(x, y);
        __m128i ends =
            _mm_and_si128(same, _mm_or_si128(_mm_cmpeq_epi8(x, seps), _mm_cmpeq_epi8(x, zeros)));
        __m128i differ = NOCASE ? _mm_cmpeq_epi8(fold16(x), fold16(y)) : same;
        unsigned stop =
            unsigned(_mm_movemask_epi8(ends)) | (~unsigned(_mm_movemask_epi8(differ)) & 0xFFFFu);
        if (!stop) continue;
        int at = __builtin_ctz(stop);
        if (s[at] == t[at]) return 0;
        return NOCASE ? int16_t(fold(s[at]) - fold(t[at])) : int16_t(s[at] - t[at]);
    }
#else
    return fieldbytes<NOCASE>(s, t, sep);
#endif
}

// Field f, counted modulo 256; the difference of the deciding bytes.
template <bool NOCASE, bool PADDED = false>
inline int16_t fieldkey(const char *a, const char *b, uint16_t f) {
    unsigned k = uint16_t(f - 1) % 256;
    unsigned char sep = sortopts.separator;
    if (PADDED)
        return paddedfieldbytes<NOCASE>(paddedfieldstart(a, k, sep), paddedfieldstart(b, k, sep),
                                        sep);
    return fieldbytes<NOCASE>(fieldstart(a, k, sep), fieldstart(b, k, sep), sep);
}

template <bool FIELDS, bool NOCASE, bool PADDED>
inline int16_t onekey(const char *a, const char *b, int k) {
    const keyspec &key = sortopts.keys[k];
    if (FIELDS) return fieldkey<NOCASE, PADDED>(a, b, key.pos);
    if (key.pos == 0) return 0; // column key 1 not given: passed over
    return columnkey<NOCASE>(a, b, key.pos, key.width);
}

// Keys 1 to 5, each counted as a compare; a key 2 to 5 at 0 ends the list.
template <bool FIELDS, bool NOCASE, bool PADDED = false>
inline int16_t keyrule(const char *a, const char *b) {
    compares++;
    if (sortopts.reverse) std::swap(a, b);
    if (sortopts.ignorews) {
        a = skipws(a);
        b = skipws(b);
    }
    int16_t r = onekey<FIELDS, NOCASE, PADDED>(a, b, 0);
    if (r) return r;
    for (int k = 1; k < 5; k++) {
        if (sortopts.keys[k].pos == 0) return 0;
        compares++;
        r = onekey<FIELDS, NOCASE, PADDED>(a, b, k);
        if (r) return r;
    }
    return 0;
}

// A binary key is clipped to the record: from pos to pos + width or the
// record's end, whichever comes first.
inline int16_t bytekey(const char *a, const char *b, const keyspec &key) {
    uint16_t width = sortopts.recwidth;
    if (key.pos >= width) return 0;
    size_t len = key.width < width - key.pos ? key.width : size_t(width - key.pos);
    int r = std::memcmp(a + key.pos, b + key.pos, len);
    return int16_t((r > 0) - (r < 0));
}

inline int16_t blockrule(const char *a, const char *b) {
    compares++;
    if (sortopts.reverse) std::swap(a, b);
    int16_t r = bytekey(a, b, sortopts.keys[0]);
    if (r) return r;
    for (int k = 1; k < 5; k++) {
        if (sortopts.keys[k].pos == 0) return 0;
        r = bytekey(a, b, sortopts.keys[k]);
        if (r) return r;
    }
    return 0;
}

// A comparison as a type of its own, so that a template using it calls it
// directly.
template <comparefn F> struct direct {
    int16_t operator()(const char *a, const char *b) const { return F(a, b); }
};

// Run run(compare) with the comparison in a direct form, the whole-line
// rules reading a word at a time; for records in padded blocks only.
template <class Run> void withdirect(comparefn compare, Run &&run) {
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
    if (compare == keycompare && !sortopts.columns) {
        if (c) return run(direct<keyrule<true, true, true>>{});
        return run(direct<keyrule<true, false, true>>{});
    }
    if (compare == blockcompare) return run(direct<blockrule>{});
    // Column keys do enough work per call that a call costs little; kept
    // out of the loops, they leave the loops' registers alone.
    run(compare);
}

// The fast forms of the rules, each kind's named in records/kinds.h. The
// batch sort and the merge call the rule in its fast form directly, as a
// type, never through a pointer.
//
// The block contract: every record the fast forms see lies in a record
// block, which is followed by BLOCKPAD (32) readable bytes (platform/heap.h).
// So they may read whole words past a record's end: a scan that starts
// within a record or at its terminator reads at most 31 bytes beyond that
// terminator, or beyond the last byte of a binary record. Records that are
// not in record blocks must use the plain rules (records/rules.h).
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "platform/heap.h"
#include "records/rules.h"

static_assert(BLOCKPAD >= 32, "the fast forms read up to 31 bytes past a record");

// Eight bytes as a number whose lowest byte is the first, on either byte
// order, so that the scan below serves both.
inline uint64_t loadbytes(const char *p) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
    return x;
}

// Whole strings eight bytes at a time; reads up to 7 bytes past each
// terminator.
inline int16_t wordcompare(const char *s, const char *t) {
    constexpr uint64_t ONES = 0x0101010101010101u, HIGHS = 0x8080808080808080u;
    for (;; s += 8, t += 8) {
        uint64_t x = loadbytes(s), y = loadbytes(t);
        uint64_t stop = (x ^ y) | ((x - ONES) & ~x & HIGHS);
        if (stop) {
            // The deciding bytes are taken from the words already loaded,
            // which keeps a load off the merge's chain of dependent
            // comparisons.
            int at = __builtin_ctzll(stop) & ~7;
            unsigned p = unsigned(x >> at) & 0xFF, q = unsigned(y >> at) & 0xFF;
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
// them; reads up to 15 bytes past each terminator.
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

// The field rule's windows: the separators and the terminators among a
// few bytes at once, each as a mask with a bit set for every such byte,
// the first byte's bit the lowest, on either byte order.
#ifdef __SSE2__
// Thirty-two bytes, bit i for byte i. So wide that the first few fields of
// a line cost a single window, with no branch that depends on their
// lengths: with sixteen, whether a field starts in the first window or the
// next is a branch the machine cannot foresee.
struct sse2window {
    static constexpr unsigned SIZE = 32;
    unsigned seps, ends;
    static unsigned match(__m128i x, __m128i y, __m128i c) {
        return unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(x, c))) |
               unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(y, c))) << 16;
    }
    static sse2window at(const unsigned char *p, unsigned char sep) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
        return {match(x, y, _mm_set1_epi8(char(sep))), match(x, y, _mm_setzero_si128())};
    }
    static unsigned first(unsigned m) { return unsigned(__builtin_ctz(m)); }
};
#endif

// Eight bytes as one word, on any machine: bit 8i + 7 for byte i.
struct wordwindow {
    static constexpr unsigned SIZE = 8;
    static constexpr uint64_t ONES = 0x0101010101010101u, LOWS = 0x7F7F7F7F7F7F7F7Fu;
    uint64_t seps, ends;
    // The high bit of each byte of x that is zero, and of no other: no
    // borrow runs from one byte into the next.
    static uint64_t zerobytes(uint64_t x) { return ~(((x & LOWS) + LOWS) | x) & ~LOWS; }
    static wordwindow at(const unsigned char *p, unsigned char sep) {
        uint64_t x = loadbytes(reinterpret_cast<const char *>(p));
        return {zerobytes(x ^ (sep * ONES)), zerobytes(x)};
    }
    static unsigned first(uint64_t m) { return unsigned(__builtin_ctzll(m)) / 8; }
};

// Past k separators, or at the terminator when the record has fewer; a
// window at a time, so it reads at most W::SIZE - 1 bytes past the
// terminator. Separators after the terminator are not the record's.
template <class W>
inline const unsigned char *windowfieldstart(const char *rec, unsigned k, unsigned char sep) {
    auto *p = reinterpret_cast<const unsigned char *>(rec);
    if (k == 0) return p;
    for (;; p += W::SIZE) {
        W w = W::at(p, sep);
        auto seps = w.seps;
        if (w.ends) seps &= (w.ends & -w.ends) - 1;
        for (; seps; seps &= seps - 1)
            if (--k == 0) return p + W::first(seps) + 1;
        if (w.ends) return p + W::first(w.ends);
    }
}

inline const unsigned char *fastfieldstart(const char *rec, unsigned k, unsigned char sep) {
#ifdef __SSE2__
    return windowfieldstart<sse2window>(rec, k, sep);
#else
    return windowfieldstart<wordwindow>(rec, k, sep);
#endif
}

// Two fields from their starts, sixteen bytes at a time.
template <bool NOCASE>
inline int16_t fastfieldbytes(const unsigned char *s, const unsigned char *t, unsigned char sep) {
#ifdef __SSE2__
    const __m128i seps = _mm_set1_epi8(char(sep)), zeros = _mm_setzero_si128();
    for (;; s += 16, t += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
        __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(t));
        __m128i same = _mm_cmpeq_epi8(x, y);
        __m128i ends =
            _mm_and_si128(same, _mm_or_si128(_mm_cmpeq_epi8(x, seps), _mm_cmpeq_epi8(x, zeros)));
        __m128i equal = NOCASE ? _mm_cmpeq_epi8(fold16(x), fold16(y)) : same;  // folded under /C
        unsigned stop =
            unsigned(_mm_movemask_epi8(ends)) | (~unsigned(_mm_movemask_epi8(equal)) & 0xFFFFu);
        if (!stop) continue;
        // At a shared separator or terminator the difference is 0.
        int at = __builtin_ctz(stop);
        return NOCASE ? int16_t(fold(s[at]) - fold(t[at])) : int16_t(s[at] - t[at]);
    }
#else
    return fieldbytes<NOCASE>(s, t, sep);
#endif
}

template <bool NOCASE>
inline int16_t fastfield(const char *a, const char *b, const keyspec &key) {
    unsigned k = fieldskip(key.pos);
    unsigned char sep = activeplan.separator;
    return fastfieldbytes<NOCASE>(fastfieldstart(a, k, sep), fastfieldstart(b, k, sep), sep);
}

// A rule in a form that a template calls directly.
template <comparefn RULE> struct direct {
    int16_t operator()(const char *a, const char *b) const { return RULE(a, b); }
};

// The fast forms of the line rules, by the plan's /R and /C.
template <bool TRIM, class Run> void withfastlines(const compareplan &plan, Run &run) {
    bool r = plan.reverse, c = plan.nocase;
    if (!r && !c) return run(direct<linerule<false, TRIM, wordcompare>>{});
    if (r && !c) return run(direct<linerule<true, TRIM, wordcompare>>{});
    if (!r && c) return run(direct<linerule<false, TRIM, wordfoldcompare>>{});
    return run(direct<linerule<true, TRIM, wordfoldcompare>>{});
}

// A binary key eight bytes at a time: reads up to 7 bytes past the key,
// which ends at the latest with the record.
inline int16_t fastbytekey(const char *a, const char *b, const keyspec &key) {
    size_t len = keybytes(key);
    a += key.pos;
    b += key.pos;
    for (size_t i = 0; i < len; i += 8) {
        uint64_t x = loadbytes(a + i), y = loadbytes(b + i);
        uint64_t differ = x ^ y;
        if (len - i < 8) differ &= (uint64_t(1) << (8 * (len - i))) - 1;  // the key's bytes only
        if (differ) {
            int at = __builtin_ctzll(differ) & ~7;
            return ((x >> at) & 0xFF) < ((y >> at) & 0xFF) ? -1 : 1;
        }
    }
    return 0;
}

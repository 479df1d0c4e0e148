#include "records/compare.h"

#include <algorithm>

comparefn activecompare;

int16_t wholecompare(const char *a, const char *b) {
    if (sortopts.nocase)
        return sortopts.reverse ? linecompare<true, true, false>(a, b)
                                : linecompare<false, true, false>(a, b);
    return sortopts.reverse ? linecompare<true, false, false>(a, b)
                            : linecompare<false, false, false>(a, b);
}

int16_t trimcompare(const char *a, const char *b) {
    if (sortopts.nocase)
        return sortopts.reverse ? linecompare<true, true, true>(a, b)
                                : linecompare<false, true, true>(a, b);
    return sortopts.reverse ? linecompare<true, false, true>(a, b)
                            : linecompare<false, false, true>(a, b);
}

// A column key starts at byte c - 1, or at the terminator of a record that
// ends before it, and covers at most w bytes.
int16_t columncompare(const char *a, const char *b, uint16_t c, uint16_t w) {
    size_t start = c ? size_t(c - 1) : 0;
    const char *s = a + strnlen(a, start);
    const char *t = b + strnlen(b, start);
    if (sortopts.ignorews) {
        s = skipws(s);
        t = skipws(t);
    }
    if (!sortopts.nocase) {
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
static const unsigned char *fieldstart(const char *rec, unsigned k, char sep) {
    for (; k > 0; k--) {
        const char *at = std::strchr(rec, sep);
        if (!at) return reinterpret_cast<const unsigned char *>(rec + std::strlen(rec));
        rec = at + 1;
    }
    return reinterpret_cast<const unsigned char *>(rec);
}

int16_t fieldcompare(const char *a, const char *b, uint16_t f) {
    unsigned k = uint16_t(f - 1) % 256;
    unsigned char sep = sortopts.separator;
    const unsigned char *s = fieldstart(a, k, char(sep));
    const unsigned char *t = fieldstart(b, k, char(sep));
    for (;; s++, t++) {
        unsigned char x = *s, y = *t;
        if (x == y) {
            if (x == sep || x == 0) return 0;
            continue;
        }
        if (!sortopts.nocase) return int16_t(x - y);
        x = fold(x);
        y = fold(y);
        if (x != y) return int16_t(x - y);
    }
}

static int16_t comparekey(const char *a, const char *b, int k) {
    const keyspec &key = sortopts.keys[k];
    if (!sortopts.columns) return fieldcompare(a, b, key.pos);
    if (key.pos == 0) return 0;  // column key 1 not given: passed over
    return columncompare(a, b, key.pos, key.width);
}

int16_t keycompare(const char *a, const char *b) {
    compares++;
    if (sortopts.reverse) std::swap(a, b);
    if (sortopts.ignorews) {
        a = skipws(a);
        b = skipws(b);
    }
    int16_t r = comparekey(a, b, 0);
    if (r) return r;
    for (int k = 1; k < 5; k++) {
        if (sortopts.keys[k].pos == 0) return 0;
        compares++;
        r = comparekey(a, b, k);
        if (r) return r;
    }
    return 0;
}

// A binary key is clipped to the record: from pos to pos + width or the
// record's end, whichever comes first.
static int16_t comparebytes(const char *a, const char *b, const keyspec &key) {
    uint16_t width = sortopts.recwidth;
    if (key.pos >= width) return 0;
    size_t len = std::min<size_t>(key.width, size_t(width - key.pos));
    int r = std::memcmp(a + key.pos, b + key.pos, len);
    return int16_t((r > 0) - (r < 0));
}

int16_t blockcompare(const char *a, const char *b) {
    compares++;
    if (sortopts.reverse) std::swap(a, b);
    int16_t r = comparebytes(a, b, sortopts.keys[0]);
    if (r) return r;
    for (int k = 1; k < 5; k++) {
        if (sortopts.keys[k].pos == 0) return 0;
        r = comparebytes(a, b, sortopts.keys[k]);
        if (r) return r;
    }
    return 0;
}

comparefn choosecompare() {
    if (sortopts.recwidth) return blockcompare;
    if (sortopts.columns || sortopts.separator) return keycompare;
    if (sortopts.ignorews) return trimcompare;
    return wholecompare;
}


// The order of records: the comparison rules, a family of interchangeable
// procedures with one signature. A rule compares two whole records; a key
// comparison compares one key of two records for a rule. Every rule reads
// what it compares by from the comparison plan, `activeplan`, chosen once
// from the settings. The batch sort and the merge call the plan's rule
// directly, in its fast form (records/fastrules.h), behind the key prefix
// (records/prefix.h); the kinds of key and their parts are listed once, in
// records/kinds.h.
#pragma once
#include <cstdint>
#include <cstring>
#include <utility>

#include "common/settings.h"
#include "report/counters.h"

// Negative: a goes first; 0: neither; positive: a goes after b.
using comparefn = int16_t (*)(const char *a, const char *b);

int16_t wholecompare(const char *a, const char *b);  // whole lines
int16_t trimcompare(const char *a, const char *b);   // lines past leading blanks (/I)
int16_t keycompare(const char *a, const char *b);    // column or field keys (/N, /M)
int16_t blockcompare(const char *a, const char *b);  // binary records (/W)
// One column key at column c, of width w.
int16_t columncompare(const char *a, const char *b, uint16_t c, uint16_t w);
// One field key, field number f.
int16_t fieldcompare(const char *a, const char *b, uint16_t f);

// The kinds of key (records/kinds.h).
enum class keykind : uint8_t;

// Everything the comparison reads, taken once from the settings: the sort,
// the merge, the prefix fill and the rules themselves read this and
// nothing of the settings.
struct compareplan {
    keykind kind;
    comparefn rule;           // the plain rule of the kind
    keyspec keys[5];          // positions and widths, as the command line left them
    unsigned char separator;  // /M; 0: no fields
    uint16_t recwidth;        // /W; 0: text lines
    bool reverse;             // /R
    bool nocase;              // /C
    bool ignorews;            // /I
    bool prefixed;            // two records whose prefixes differ order as these do
};

// The plan that settings o ask for.
compareplan chooseplan(const sortsettings &o);
// The plan of the sort and the merge, chosen once the command line is read.
extern compareplan activeplan;

// What the rules are made of. The fast forms share these steps and differ
// only in how they scan bytes.

inline const char *skipws(const char *p) {
    while (*p == ' ' || *p == '\t') p++;
    return p;
}

inline unsigned char fold(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// Byte strings up to their terminators: -1, 0 or +1.
inline int16_t bytescompare(const char *s, const char *t) {
    int r = std::strcmp(s, t);
    return int16_t((r > 0) - (r < 0));
}

// The same with A to Z folded to a to z.
inline int16_t foldcompare(const char *s, const char *t) {
    auto *x = reinterpret_cast<const unsigned char *>(s);
    auto *y = reinterpret_cast<const unsigned char *>(t);
    for (;; x++, y++) {
        unsigned char p = fold(*x), q = fold(*y);
        if (p != q) return p < q ? -1 : 1;
        if (p == 0) return 0;
    }
}

using stringsfn = int16_t (*)(const char *s, const char *t);

// The whole-line rules: one compare, leading blanks skipped under /I,
// the records exchanged under /R, then the strings compared.
template <bool REVERSE, bool TRIM, stringsfn STRINGS>
inline int16_t linerule(const char *a, const char *b) {
    compares++;
    if (TRIM) {
        a = skipws(a);
        b = skipws(b);
    }
    if (REVERSE) std::swap(a, b);
    return STRINGS(a, b);
}

// A column key starts at byte c - 1, or at the terminator of a record that
// ends before it, and covers at most w bytes.
template <bool NOCASE>
inline int16_t columnkey(const char *a, const char *b, uint16_t c, uint16_t w) {
    size_t start = c ? size_t(c - 1) : 0;
    const char *s = a + strnlen(a, start);
    const char *t = b + strnlen(b, start);
    if (activeplan.ignorews) {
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

// The field number counted modulo 256: the separators to pass.
inline unsigned fieldskip(uint16_t f) { return uint16_t(f - 1) % 256; }

// Field f; the difference of the deciding bytes.
template <bool NOCASE> inline int16_t fieldkey(const char *a, const char *b, uint16_t f) {
    unsigned k = fieldskip(f);
    unsigned char sep = activeplan.separator;
    return fieldbytes<NOCASE>(fieldstart(a, k, sep), fieldstart(b, k, sep), sep);
}

// One key of the key rule. Column key 1 not given (/N /S10) is passed over.
template <bool NOCASE> inline int16_t onecolumn(const char *a, const char *b, const keyspec &key) {
    return key.pos ? columnkey<NOCASE>(a, b, key.pos, key.width) : 0;
}

template <bool NOCASE> inline int16_t onefield(const char *a, const char *b, const keyspec &key) {
    return fieldkey<NOCASE>(a, b, key.pos);
}

using onekeyfn = int16_t (*)(const char *a, const char *b, const keyspec &key);

// The key rule: keys 1 to 5, each counted as a compare; a key 2 to 5 at
// position 0 ends the list. ONEKEY compares one key. Always inlined: with
// the field windows in it the compiler would call it from the merge's
// loops, where the call costs more than its first key.
template <onekeyfn ONEKEY>
[[gnu::always_inline]] inline int16_t keyrule(const char *a, const char *b) {
    compares++;
    const compareplan &plan = activeplan;
    if (plan.reverse) std::swap(a, b);
    if (plan.ignorews) {
        a = skipws(a);
        b = skipws(b);
    }
    int16_t r = ONEKEY(a, b, plan.keys[0]);
    if (r) return r;
    for (int k = 1; k < 5; k++) {
        if (plan.keys[k].pos == 0) return 0;
        compares++;
        r = ONEKEY(a, b, plan.keys[k]);
        if (r) return r;
    }
    return 0;
}

// A binary key is clipped to the record: from pos to pos + width or the
// record's end, whichever comes first; no byte when pos is at the end.
inline size_t keybytes(const keyspec &key, uint16_t width) {
    if (key.pos >= width) return 0;
    return key.width < width - key.pos ? key.width : size_t(width - key.pos);
}

inline size_t keybytes(const keyspec &key) { return keybytes(key, activeplan.recwidth); }

inline int16_t bytekey(const char *a, const char *b, const keyspec &key) {
    int r = std::memcmp(a + key.pos, b + key.pos, keybytes(key));
    return int16_t((r > 0) - (r < 0));
}

// The binary rule: one compare, however many keys it takes. ONEKEY
// compares one key.
template <onekeyfn ONEKEY> inline int16_t blockrule(const char *a, const char *b) {
    compares++;
    const compareplan &plan = activeplan;
    if (plan.reverse) std::swap(a, b);
    int16_t r = ONEKEY(a, b, plan.keys[0]);
    if (r) return r;
    for (int k = 1; k < 5; k++) {
        if (plan.keys[k].pos == 0) return 0;
        r = ONEKEY(a, b, plan.keys[k]);
        if (r) return r;
    }
    return 0;
}

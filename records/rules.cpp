#include "records/rules.h"

comparefn activecompare;

template <bool TRIM> static int16_t plainline(const char *a, const char *b) {
    if (sortopts.nocase)
        return sortopts.reverse ? linerule<true, TRIM, foldcompare>(a, b)
                                : linerule<false, TRIM, foldcompare>(a, b);
    return sortopts.reverse ? linerule<true, TRIM, bytescompare>(a, b)
                            : linerule<false, TRIM, bytescompare>(a, b);
}

int16_t wholecompare(const char *a, const char *b) { return plainline<false>(a, b); }

int16_t trimcompare(const char *a, const char *b) { return plainline<true>(a, b); }

int16_t columncompare(const char *a, const char *b, uint16_t c, uint16_t w) {
    return sortopts.nocase ? columnkey<true>(a, b, c, w) : columnkey<false>(a, b, c, w);
}

int16_t fieldcompare(const char *a, const char *b, uint16_t f) {
    return sortopts.nocase ? fieldkey<true>(a, b, f) : fieldkey<false>(a, b, f);
}

int16_t keycompare(const char *a, const char *b) {
    if (sortopts.columns)
        return sortopts.nocase ? keyrule<onecolumn<true>>(a, b) : keyrule<onecolumn<false>>(a, b);
    return sortopts.nocase ? keyrule<onefield<true>>(a, b) : keyrule<onefield<false>>(a, b);
}

int16_t blockcompare(const char *a, const char *b) { return blockrule<bytekey>(a, b); }

comparefn choosecompare() {
    if (sortopts.recwidth) return blockcompare;
    if (sortopts.columns || sortopts.separator) return keycompare;
    if (sortopts.ignorews) return trimcompare;
    return wholecompare;
}

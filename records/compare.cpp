/*
 * Turns the run-time settings into calls of the comparison templates. choosecompare picks the
 * rule, and each rule reads the settings again on every call, so they must not change during a
 * sort.
 */
#include "records/compare.h"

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

// A single key: unlike keycompare, it neither applies the reverse setting nor adds to compares.
int16_t columncompare(const char *a, const char *b, uint16_t c, uint16_t w) {
    return sortopts.nocase ? columnkey<true>(a, b, c, w) : columnkey<false>(a, b, c, w);
}

// The field number wraps: 257 skips 256 % 256 = 0 separators and compares the first field.
int16_t fieldcompare(const char *a, const char *b, uint16_t f) {
    return sortopts.nocase ? fieldkey<true>(a, b, f) : fieldkey<false>(a, b, f);
}

int16_t keycompare(const char *a, const char *b) {
    // Columns win when a separator is set too.
    if (sortopts.columns)
        return sortopts.nocase ? keyrule<false, true>(a, b) : keyrule<false, false>(a, b);
    return sortopts.nocase ? keyrule<true, true>(a, b) : keyrule<true, false>(a, b);
}

int16_t blockcompare(const char *a, const char *b) {
    return blockrule(a, b);
}

comparefn choosecompare() {
    if (sortopts.recwidth) return blockcompare;
    // Tested before ignorews, because the key rule skips leading blanks itself.
    if (sortopts.columns || sortopts.separator) return keycompare;
    if (sortopts.ignorews) return trimcompare;
    return wholecompare;
}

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

// The kind of key the settings ask for: the first that applies wins.
static keykind choosekind() {
    if (sortopts.recwidth) return keykind::block;
    if (sortopts.columns) return keykind::column;
    if (sortopts.separator) return keykind::field;
    if (sortopts.ignorews) return keykind::trim;
    return keykind::whole;
}

// Where a prefix cannot order two records as the rule does, the rule
// decides every call:
// - a field under /C with a letter as the separator: the rule ends the
//   field on raw bytes but compares folded ones, so a capital separator
//   against its small letter does not end it;
// - column key 1 not given: the rule passes it over.
static bool prefixdecides(keykind kind) {
    unsigned char small = sortopts.separator | 0x20;
    bool letter = small >= 'a' && small <= 'z';
    switch (kind) {
    case keykind::field: return !(sortopts.nocase && letter);
    case keykind::column: return sortopts.keys[0].pos != 0;
    case keykind::whole:
    case keykind::trim:
    case keykind::block: return true;
    case keykind::called: return false;
    }
    return false;
}

// Each kind's plain rule, by keykind.
static constexpr comparefn kindrules[] = {wholecompare, trimcompare, keycompare, keycompare,
                                          blockcompare};

compareplan chooseplan() {
    keykind kind = choosekind();
    // A call that the prefix decides is decided by key 1: one compare.
    return {kind, kindrules[int(kind)], sortopts.reverse != 0, sortopts.nocase != 0,
            prefixdecides(kind), 1};
}

compareplan calledplan(comparefn rule) { return {keykind::called, rule, false, false, false, 0}; }

compareplan activeplan = calledplan(nullptr);

comparefn choosecompare() { return chooseplan().rule; }

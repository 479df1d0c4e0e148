/*
 * Turns the sort settings into a comparison plan and supplies the plain comparison rules, which
 * read the active plan on every call. Filling a plan leaves the active one untouched, so the rules
 * follow new settings only once the result is assigned to it.
 */
#include "records/rules.h"

#include "records/kinds.h"

compareplan activeplan = {keykind::called, nullptr, {}, 0, 0, false, false, false, false};

// The flags are tested once per call to pick one of four instantiations, which keeps them out of
// the byte loop.
template <bool TRIM> static int16_t plainline(const char *a, const char *b) {
    if (activeplan.nocase)
        return activeplan.reverse ? linerule<true, TRIM, foldcompare>(a, b)
                                  : linerule<false, TRIM, foldcompare>(a, b);
    return activeplan.reverse ? linerule<true, TRIM, bytescompare>(a, b)
                              : linerule<false, TRIM, bytescompare>(a, b);
}

int16_t wholecompare(const char *a, const char *b) { return plainline<false>(a, b); }

int16_t trimcompare(const char *a, const char *b) { return plainline<true>(a, b); }

// Neither counts a compare nor applies reverse: c = 3, w = 2 on "abcd" and "abxd" sets "cd"
// against "xd" and gives -1.
int16_t columncompare(const char *a, const char *b, uint16_t c, uint16_t w) {
    return activeplan.nocase ? columnkey<true>(a, b, c, w) : columnkey<false>(a, b, c, w);
}

// The result is a byte difference, not just a sign: field 2 of "a,b" and "a,d" with separator ','
// gives -2. Number 257 wraps round to field 1.
int16_t fieldcompare(const char *a, const char *b, uint16_t f) {
    return activeplan.nocase ? fieldkey<true>(a, b, f) : fieldkey<false>(a, b, f);
}

int16_t keycompare(const char *a, const char *b) {
    if (activeplan.kind == keykind::column)
        return activeplan.nocase ? keyrule<onecolumn<true>>(a, b) : keyrule<onecolumn<false>>(a, b);
    return activeplan.nocase ? keyrule<onefield<true>>(a, b) : keyrule<onefield<false>>(a, b);
}

// Bytes compare raw, so nocase and ignorews have no effect here.
int16_t blockcompare(const char *a, const char *b) { return blockrule<bytekey>(a, b); }

// The first kind, in the table's order, that the settings choose.
static keykind choosekind(const sortsettings &o) {
    // When several kinds would accept the settings the earliest wins, so reordering the kinds can
    // change the rule.
    for (unsigned k = 0; k < unsigned(keykind::called); k++)
        if (withkind(keykind(k), [&o](auto entry) { return entry.chosen(o); })) return keykind(k);
    return keykind::called;
}

compareplan chooseplan(const sortsettings &o) {
    compareplan plan{};
    plan.kind = choosekind(o);
    for (int k = 0; k < 5; k++) plan.keys[k] = o.keys[k];
    plan.separator = o.separator;
    plan.recwidth = o.recwidth;
    plan.reverse = o.reverse != 0;
    plan.nocase = o.nocase != 0;
    plan.ignorews = o.ignorews != 0;
    // Must come last, because prefixed is handed the plan and needs the fields above already
    // filled.
    withkind(plan.kind, [&plan](auto entry) {
        plan.rule = entry.rule;
        plan.prefixed = entry.prefixed(plan);
    });
    return plan;
}

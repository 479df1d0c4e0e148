// The kinds of key, one entry each: when the settings choose it, its plain
// rule, whether its compares are costly, whether a key prefix can order
// its records, its prefix and its fast form. `withkind` is the one
// dispatch on the kind: the sort, the merge, the prefix fill and the
// thread policy all reach a kind's parts through it, and a kind without
// an entry, or missing from its switch, does not build (-Werror=switch).
#pragma once
#include <cstdint>
#include <cstring>

#include "common/settings.h"
#include "records/fastrules.h"
#include "records/prefix.h"
#include "records/rules.h"

// In the order in which the settings are tried: the first kind that they
// choose is the plan's. `called` stays last: a rule of no kind (a test's
// own), called through the plan's pointer; the settings never choose it.
enum class keykind : uint8_t { block, column, field, trim, whole, called };

template <keykind K> struct kindentry;

// Binary records (/W): keys at byte offsets, one compare however many.
template <> struct kindentry<keykind::block> {
    static bool chosen(const sortsettings &o) { return o.recwidth != 0; }
    static constexpr comparefn rule = blockcompare;
    static constexpr bool costly = true;
    static bool prefixed(const compareplan &) { return true; }
    // Every key of the binary rule has the same length in every record, so
    // a key of fewer than eight bytes is followed by the same zeros in each.
    static uint64_t prefix(const char *rec, const compareplan &plan) {
        const keyspec &key = plan.keys[0];
        return blockword(rec + key.pos, keybytes(key, plan.recwidth));
    }
    template <class Run> static void fast(const compareplan &, Run &&run) {
        run(direct<blockrule<fastbytekey>>{});
    }
};

// Column keys (/N). Column key 1 not given (/N /S10) is passed over by the
// rule, so no prefix can stand for it.
template <> struct kindentry<keykind::column> {
    static bool chosen(const sortsettings &o) { return o.columns != 0; }
    static constexpr comparefn rule = keycompare;
    static constexpr bool costly = true;
    static bool prefixed(const compareplan &plan) { return plan.keys[0].pos != 0; }
    // From the key's start, found as the key rule finds it, at most its width.
    static uint64_t prefix(const char *rec, const compareplan &plan) {
        const keyspec &key = plan.keys[0];
        if (plan.ignorews) rec = skipws(rec);
        const char *s = rec + strnlen(rec, size_t(key.pos - 1));
        if (plan.ignorews) s = skipws(s);
        return lineword(s, key.width, plan.nocase);
    }
    // A column key does enough work per call that a call through the
    // pointer costs little; kept out of the loops, it leaves the loops'
    // registers alone. So its fast form is the plain rule.
    template <class Run> static void fast(const compareplan &, Run &&run) { run(keycompare); }
};

// Field keys (/M). Under /C with a letter as the separator the rule ends a
// field on raw bytes but compares folded ones, so a capital separator
// against its small letter does not end it: no prefix can stand for that.
template <> struct kindentry<keykind::field> {
    static bool chosen(const sortsettings &o) { return o.separator != 0; }
    static constexpr comparefn rule = keycompare;
    static constexpr bool costly = true;
    static bool prefixed(const compareplan &plan) {
        unsigned char small = plan.separator | 0x20;
        return !(plan.nocase && small >= 'a' && small <= 'z');
    }
    // The field with the byte the rule compares at its end (the separator or
    // the terminator): where both fields end there, the zeros after are alike.
    static uint64_t prefix(const char *rec, const compareplan &plan) {
        unsigned char sep = plan.separator;
        if (plan.ignorews) rec = skipws(rec);
        return fieldword(fastfieldstart(rec, fieldskip(plan.keys[0].pos), sep), sep, plan.nocase);
    }
    template <class Run> static void fast(const compareplan &plan, Run &&run) {
        if (plan.nocase) return run(direct<keyrule<fastfield<true>>>{});
        run(direct<keyrule<fastfield<false>>>{});
    }
};

// Whole lines past their leading blanks and tabs (/I).
template <> struct kindentry<keykind::trim> {
    static bool chosen(const sortsettings &o) { return o.ignorews != 0; }
    static constexpr comparefn rule = trimcompare;
    static constexpr bool costly = false;
    static bool prefixed(const compareplan &) { return true; }
    static uint64_t prefix(const char *rec, const compareplan &plan) {
        return lineword(skipws(rec), 8, plan.nocase);
    }
    template <class Run> static void fast(const compareplan &plan, Run &&run) {
        withfastlines<true>(plan, run);
    }
};

// Whole lines: what the settings ask for when they ask for nothing else.
template <> struct kindentry<keykind::whole> {
    static bool chosen(const sortsettings &) { return true; }
    static constexpr comparefn rule = wholecompare;
    static constexpr bool costly = false;
    static bool prefixed(const compareplan &) { return true; }
    static uint64_t prefix(const char *rec, const compareplan &plan) {
        return lineword(rec, 8, plan.nocase);
    }
    template <class Run> static void fast(const compareplan &plan, Run &&run) {
        withfastlines<false>(plan, run);
    }
};

// A rule of no kind: the plan's own pointer, called as it stands.
template <> struct kindentry<keykind::called> {
    static bool chosen(const sortsettings &) { return false; }
    static constexpr comparefn rule = nullptr;
    static constexpr bool costly = false;
    static bool prefixed(const compareplan &) { return false; }
    static uint64_t prefix(const char *, const compareplan &) { return 0; }
    template <class Run> static void fast(const compareplan &plan, Run &&run) { run(plan.rule); }
};

// run(entry) with the entry of kind: every kind's parts are reached so.
template <class Run> decltype(auto) withkind(keykind kind, Run &&run) {
    switch (kind) {
    case keykind::block: return run(kindentry<keykind::block>{});
    case keykind::column: return run(kindentry<keykind::column>{});
    case keykind::field: return run(kindentry<keykind::field>{});
    case keykind::trim: return run(kindentry<keykind::trim>{});
    case keykind::whole: return run(kindentry<keykind::whole>{});
    case keykind::called: return run(kindentry<keykind::called>{});
    }
    __builtin_unreachable();
}

// run(form) with the fast form of the plan's rule; for records in record
// blocks (records/fastrules.h).
template <class Run> void withfast(const compareplan &plan, Run &&run) {
    withkind(plan.kind, [&plan, &run](auto entry) { entry.fast(plan, run); });
}

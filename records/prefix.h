// The key prefix: the first eight bytes of a record's key 1 as its rule
// sees them, held beside the record in the sort's table and the merge's
// run heads, so that most comparisons need not find the key afresh. Two
// prefixes compared as unsigned numbers order as the rule orders their
// records wherever they differ; where they are equal the rule decides,
// from the start of the records.
#pragma once
#include <cstdint>

#include "records/rules.h"
#include "report/clock.h"

// A slot of the record table: a record and its prefix.
struct recslot {
    uint64_t prefix;
    char *rec;
};

// The prefix of rec under plan; 0 for every record where the plan has none.
uint64_t keyprefix(const char *rec, const compareplan &plan);

// A comparison that the prefixes decide where they differ, counting what
// the rule counts for such a call; RULE decides the others.
template <class Rule> struct shortcut {
    static constexpr bool readsrecords = false; // on most calls
    Rule rule;
    uint32_t decided;
    int16_t operator()(uint64_t pa, const char *a, uint64_t pb, const char *b) const {
        if (pa != pb) {
            compares += decided;
            return pa < pb ? -1 : 1;
        }
        return rule(a, b);
    }
};

// A comparison without prefixes: RULE decides every call.
template <class Rule> struct noshortcut {
    static constexpr bool readsrecords = true;
    Rule rule;
    int16_t operator()(uint64_t, const char *a, uint64_t, const char *b) const {
        return rule(a, b);
    }
};

// Call run with the plan's comparison of (prefix, record) pairs, its rule
// in the form that form gives (a plain or a fast form).
template <class Rule, class Run> void withshortcut(const compareplan &plan, Rule rule, Run &&run) {
    if (plan.prefixed) return run(shortcut<Rule>{rule, plan.decided});
    run(noshortcut<Rule>{rule});
}

#include "records/prefix.h"

#include "records/kinds.h"

uint64_t keyprefix(const char *rec, const compareplan &plan) {
    if (!plan.prefixed) return 0;
    uint64_t x = withkind(plan.kind, [rec, &plan](auto entry) { return entry.prefix(rec, plan); });
    // The rules exchange their records under /R: the complement orders so.
    return plan.reverse ? ~x : x;
}

#include "records/radix.h"

#include <algorithm>
#include <cstring>

#include "common/limits.h"
#include "records/kinds.h"
#include "records/input.h"

// The table as loaded, and the other table of the radix passes: the passes
// go back and forth between it and the record table.
static recslot loaded[MAXRECS];
static recslot spare[MAXRECS];

// Batches whose ties were not all alike are mostly followed by more such
// batches: after one, the next `waiting` batches go to the Shell sort
// without a try, twice as many after each batch in a row that fails, at
// most MAXWAIT.
static constexpr unsigned MAXWAIT = 16;
static unsigned waiting;  // batches still to leave to the Shell sort
static unsigned lastwait; // the wait after the last failed batch; 0 after a sorted one

// Digit d of each prefix (DIGIT bits from bit DIGIT * d), counted for
// every d in one pass; then a stable pass by each digit from the lowest,
// leaving out the digits that all n prefixes share. Where the slots end is
// the table returned. The digits' width is a build-size knob (RADIXBITS,
// common/limits.h).
static constexpr unsigned DIGIT = RADIXBITS, DIGITS = (64 + DIGIT - 1) / DIGIT;
static constexpr uint64_t DIGITMASK = (uint64_t(1) << DIGIT) - 1;

static recslot *byprefix(recslot *table, recslot *other, unsigned n) {
    static uint32_t counts[DIGITS][1 << DIGIT];
    std::memset(counts, 0, sizeof counts);
    for (unsigned i = 0; i < n; i++) {
        uint64_t p = table[i].prefix;
        for (unsigned d = 0; d < DIGITS; d++) counts[d][(p >> (DIGIT * d)) & DIGITMASK]++;
    }
    for (unsigned d = 0; d < DIGITS; d++) {
        uint32_t *count = counts[d];
        unsigned shift = DIGIT * d;
        if (count[(table[0].prefix >> shift) & DIGITMASK] == n) continue;
        uint32_t at = 0;
        for (unsigned v = 0; v <= DIGITMASK; v++) {
            uint32_t c = count[v];
            count[v] = at;
            at += c;
        }
        for (unsigned i = 0; i < n; i++) {
            const recslot &s = table[i];
            other[count[(s.prefix >> shift) & DIGITMASK]++] = s;
        }
        std::swap(table, other);
    }
    return table;
}

// Whether two records hold the same bytes.
static bool samebytes(const char *a, const char *b) {
    size_t len = recordlength(a);
    return len == recordlength(b) && std::memcmp(a, b, len) == 0;
}

// Slots first to last - 1, whose prefixes are equal, in the order of the
// rule; false when two of them that it finds equal differ in their bytes.
template <class Form> static bool sortgroup(Form form, recslot *first, recslot *last) {
    if (last - first <= 8) {
        for (recslot *i = first + 1; i < last; i++) {
            recslot held = *i, *j = i;
            for (; j > first && form(j[-1].rec, held.rec) > 0; j--) *j = j[-1];
            *j = held;
        }
    } else {
        std::sort(first, last,
                  [form](const recslot &a, const recslot &b) { return form(a.rec, b.rec) < 0; });
    }
    for (recslot *i = first + 1; i < last; i++)
        if (form(i[-1].rec, i->rec) == 0 && !samebytes(i[-1].rec, i->rec)) return false;
    return true;
}

// Every group of equal prefixes of slots 0 to n - 1 of table, by the rule;
// false at the first group whose equal records are not alike.
template <class Form> static bool sortgroups(Form form, recslot *table, unsigned n) {
    unsigned i = 0;
    while (i < n) {
        unsigned j = i + 1;
        while (j < n && table[j].prefix == table[i].prefix) j++;
        if (j - i > 1 && !sortgroup(form, table + i, table + j)) return false;
        i = j;
    }
    return true;
}

void startradix() { waiting = lastwait = 0; }

bool radixsort(uint16_t n, const compareplan &plan) {
    if (n < 2) return true;
    if (waiting) {
        waiting--;
        return false;
    }
    std::memcpy(loaded, rectable, n * sizeof(recslot));
    recslot *sorted = byprefix(rectable, spare, n);
    bool alike = true;
    withfast(plan, [&](auto form) { alike = sortgroups(form, sorted, n); });
    if (!alike) {
        std::memcpy(rectable, loaded, n * sizeof(recslot));
        lastwait = lastwait ? std::min(2 * lastwait, MAXWAIT) : 1;
        waiting = lastwait;
        return false;
    }
    if (sorted != rectable) std::memcpy(rectable, sorted, n * sizeof(recslot));
    lastwait = 0;
    return true;
}

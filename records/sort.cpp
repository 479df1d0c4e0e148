#include "records/sort.h"

#include <cstdio>
#include <utility>

#include "common/progress.h"
#include "records/fastrules.h"
#include "records/input.h"

// The comparison is a template parameter so that the common rules are
// called directly in the inner loop; the steps are the same for all.
static constexpr unsigned AHEAD = 8;

template <class Compare> static void shellsortwith(uint16_t n, Compare compare) {
    char **table = rectable;
    int h = 1;
    while (unsigned(h) <= n) h = 3 * h + 1;
    for (;;) {
        h /= 3;
        if (h == 0) return;
        for (unsigned i = unsigned(h); i < n; i++) {
            // The records of the coming steps are fetched ahead: the sort
            // is bound by memory, not by the comparisons.
            if (i + AHEAD < n) {
                __builtin_prefetch(table[i + AHEAD]);
                __builtin_prefetch(table[i + AHEAD - unsigned(h)]);
            }
            for (int j = int(i) - h; j >= 0; j -= h) {
                if (j >= h) __builtin_prefetch(table[j - h]);
                if (compare(table[j], table[j + h]) <= 0) break;
                sortopts.exchanges++;
                std::swap(table[j], table[j + h]);
            }
        }
        progress(".");
    }
}

// The records of the table lie in record blocks: the fast forms serve.
void shellsort(uint16_t n, comparefn compare) {
    withfast(compare, [n](auto form) { shellsortwith(n, form); });
}

void sortbatch() {
    if (reccount == 0) return;
    int32_t t0 = clockms();
    progress("Sorting...");
    activecompare = choosecompare();
    shellsort(reccount, activecompare);
    progress(" ");
    sorttime += clockms() - t0;
}

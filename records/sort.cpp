#include "records/sort.h"

#include <cstdio>
#include <utility>

#include "driver/die.h"
#include "records/input.h"

// The comparison is a template parameter so that the common rules are
// called directly in the inner loop; the steps are the same for all.
template <class Compare> static void shellsortwith(uint16_t n, Compare compare) {
    char **table = rectable;
    int h = 1;
    while (unsigned(h) <= n) h = 3 * h + 1;
    for (;;) {
        h /= 3;
        if (h == 0) return;
        for (unsigned i = unsigned(h); i < n; i++) {
            for (int j = int(i) - h; j >= 0; j -= h) {
                if (compare(table[j], table[j + h]) <= 0) break;
                sortopts.exchanges++;
                std::swap(table[j], table[j + h]);
            }
        }
        progress(".");
    }
}

void shellsort(uint16_t n, comparefn compare) {
    bool r = sortopts.reverse, c = sortopts.nocase;
    if (compare == wholecompare) {
        if (!r && !c) return shellsortwith(n, linecompare<false, false, false>);
        if (r && !c) return shellsortwith(n, linecompare<true, false, false>);
        if (!r && c) return shellsortwith(n, linecompare<false, true, false>);
        return shellsortwith(n, linecompare<true, true, false>);
    }
    if (compare == trimcompare) {
        if (!r && !c) return shellsortwith(n, linecompare<false, false, true>);
        if (r && !c) return shellsortwith(n, linecompare<true, false, true>);
        if (!r && c) return shellsortwith(n, linecompare<false, true, true>);
        return shellsortwith(n, linecompare<true, true, true>);
    }
    shellsortwith(n, compare);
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

// The batch sort where no count shows: the slots ordered by their key
// prefixes, a byte at a time, and each group of equal prefixes by the
// rule. It gives the Shell sort's records, byte for byte, whenever the
// records that the rule finds equal are equal in all their bytes too; where
// they are not, the order among them is the Shell sort's to make, and the
// batch is given back as it was loaded.
#pragma once
#include <cstdint>

#include "records/rules.h"

// Sort slots 0 to n - 1 of the record table under plan (which has a
// prefix). True when sorted; false, the table as loaded, when two records
// that the rule finds equal differ in their bytes, and for a while after
// such a batch without trying (the Shell sort is to sort it then).
bool radixsort(uint16_t n, const compareplan &plan);
// A new run: no batch has fallen back yet.
void startradix();

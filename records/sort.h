// The in-memory sort of one batch.
#pragma once
#include <cstdint>

#include "records/rules.h"

// The sorts of a new run: the threads found afresh (ZEPHRA_THREADS, the
// CPUs), the workers not started, nothing known of how they pay.
void startsort();
// Sort the batch in the record table under the comparison plan.
void sortbatch();
// Whether batches may be sorted by their prefixes (the radix path): no
// count shows (no /V) and the plan has a prefix.
bool prefixsorts();
// Shell sort of slots 0 to n - 1 under plan, with the gaps 1, 4, 13, 40,
// ...; the rules read activeplan, so plan is activeplan or a plan of kind
// `called` (a rule of its own).
void shellsort(uint16_t n, const compareplan &plan);

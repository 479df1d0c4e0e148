// The in-memory sort of one batch.
#pragma once
#include <cstdint>

#include "records/rules.h"

// The sorts of a new run: the threads found afresh (ZEPHRA_THREADS, the
// CPUs), the workers not started, nothing known of how they pay.
void startsort();
// Sort the batch in the record table with the active comparison.
void sortbatch();
// Shell sort of slots 0 to n - 1 with the gaps 1, 4, 13, 40, ...
void shellsort(uint16_t n, comparefn compare);
// The threads the sorts may use from now on: 1 once the CPUs were found
// busy with other work.
unsigned sortthreads();
// From now on the sorts leave n of their threads to other work.
void leavethreads(unsigned n);
// From now on the sorts run on one thread: the CPUs are busy with other
// work.
void onethread();
// Whether the main thread has waited for a CPU so long since the program
// started that the CPUs are busy with other work; false where the
// platform does not tell.
bool busysincestart();

// The run's counters, which the statistics report (report/stats.h) shows:
// the totals of the load, the batch sort and the record output, and the
// compare counter of the comparison rules.
#pragma once
#include <cstdint>

struct sorttotals {
    uint32_t exchanges;  // exchanges made by the in-memory sort
    uint32_t blanks;     // blank lines removed
    uint32_t dupes;      // duplicate records removed
    uint32_t recsread;   // records read from the input
};

extern sorttotals totals;
// Calls of the compare routines made on this thread. The main thread's
// count is the program's: a sort shared among threads adds the others'.
extern thread_local constinit uint32_t compares;

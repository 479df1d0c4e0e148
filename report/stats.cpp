/*
 * Prints the run's totals and timers to stdout as a table of two columns. showstats takes endtime
 * itself but only reads the other timers, so the work they measure must be over by then.
 */
#include "report/stats.h"

#include <cstdio>

#include "common/settings.h"
#include "report/clock.h"
#include "report/counters.h"

// Hundredths are cut, not rounded: 12345 ms prints as 12.34.
void showtime(int32_t ms) { std::printf("%7ld.%02ld", long(ms / 1000), long((ms % 1000) / 10)); }

uint32_t recordrate(uint32_t records, int32_t elapsed) {
    // The product needs 64 bits, since records * 1000 passes 32 bits from 4294968 records on; 3000
    // records in 1500 ms give 2000.
    uint64_t ms = elapsed > 0 ? uint64_t(elapsed) : 1;
    return uint32_t(uint64_t(records) * 1000 / ms);
}

void showstats(uint16_t runsused) {
    if (!sortopts.verbose) return;
    endtime = clockms();
    // Both nouns are seven characters wide, which keeps the columns aligned.
    const char *noun = sortopts.recwidth ? "records" : " lines ";
    const sorttotals &o = totals;
    int32_t elapsed = endtime - starttime;
    std::printf("\nTemporary files used     : %10d\n", int(runsused));
    std::printf("Total %s read       : %10lu  Time Read   : ", noun, (unsigned long)o.recsread);
    showtime(readtime);
    std::printf("\nBlank %s removed    : %10lu  Time Writing: ", noun, (unsigned long)o.blanks);
    showtime(writetime);
    std::printf("\nDuplicate %s removed: %10lu  Time Sorting: ", noun, (unsigned long)o.dupes);
    showtime(sorttime);
    std::printf("\nTotal %s written    : %10lu  Time Merging: ", noun,
                (unsigned long)uint32_t(o.recsread - o.blanks - o.dupes));
    showtime(mergetime);
    std::printf("\n\nCompare routine calls    : %10lu  ", (unsigned long)compares);
    std::printf("Elapsed time      :  ");
    showtime(elapsed);
    std::printf("\nExchanges during sort    : %10lu  ", (unsigned long)o.exchanges);
    std::printf("%s per second: %10ld\n\n", noun, long(recordrate(o.recsread, elapsed)));
    std::fflush(stdout);
}

// The statistics report shown under /V.
#pragma once
#include <cstdint>

// A time in milliseconds as seconds and hundredths, "%7ld.%02ld".
void showtime(int32_t ms);
// Records per second; an elapsed time of 0 counts as 1 ms.
uint32_t recordrate(uint32_t records, int32_t elapsed);
// The report of the counters, the timers and the number of work files
// used; prints nothing without /V.
void showstats(uint16_t runsused);

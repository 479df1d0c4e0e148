// The millisecond clock and the timers.
#pragma once
#include <cstdint>

extern int32_t starttime;   // clock reading just before the input is opened
extern int32_t readtime;    // time spent loading batches
extern int32_t writetime;   // time spent writing batches
extern int32_t sorttime;    // time spent sorting batches
extern int32_t mergestart;  // clock reading when the merge began
extern int32_t mergetime;   // time the merge took
extern int32_t endtime;     // clock reading when the report began

// Take the clock's origin and set every timer and the calling thread's
// compares to 0; called when the program starts.
void clockinit();
// Milliseconds since the program started.
int32_t clockms();

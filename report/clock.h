// The millisecond clock, the timers and the compare counter.
#pragma once
#include <cstdint>

extern int32_t starttime;   // clock reading just before the input is opened
extern int32_t readtime;    // time spent loading batches
extern int32_t writetime;   // time spent writing batches
extern int32_t sorttime;    // time spent sorting batches
extern int32_t mergestart;  // clock reading when the merge began
extern int32_t mergetime;   // time the merge took
extern int32_t endtime;     // clock reading when the report began
// Calls of the compare routines made on this thread. The main thread's
// count is the program's: a sort shared among threads adds the others'.
extern thread_local constinit uint32_t compares;

// Take the clock's origin and set every timer and the calling thread's
// compares to 0; called when the program starts.
void clockinit();
// Milliseconds since the program started.
int32_t clockms();

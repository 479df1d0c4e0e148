/*
 * Readings count from the origin that clockinit takes, so it must run first; int32_t holds about
 * 24 days of milliseconds.
 */
#include "report/clock.h"

#include "platform/process.h"

int32_t starttime;
int32_t readtime;
int32_t writetime;
int32_t sorttime;
int32_t mergestart;
int32_t mergetime;
int32_t endtime;
thread_local constinit uint32_t compares;

static int64_t origin;

void clockinit() {
    origin = monotonicms();
    starttime = readtime = writetime = sorttime = mergestart = mergetime = endtime = 0;
    compares = 0;
}

int32_t clockms() { return int32_t(monotonicms() - origin); }

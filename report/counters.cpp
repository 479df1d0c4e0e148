/*
 * Holds the storage of the run's totals, zero at program start.
 */
#include "report/counters.h"

sorttotals totals;
thread_local constinit uint32_t compares;

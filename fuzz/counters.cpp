// The coverage counters of the whole executable, as one range. Built
// without coverage instrumentation: an instrumented unit that names the
// section bounds itself would disturb the fuzzer's own registration.
#include "fuzz/counters.h"

extern "C" {
extern uint8_t __start___sancov_cntrs[];
extern uint8_t __stop___sancov_cntrs[];
}

uint8_t *counterstart() { return __start___sancov_cntrs; }
size_t countersize() { return size_t(__stop___sancov_cntrs - __start___sancov_cntrs); }

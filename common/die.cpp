#include "common/die.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "common/progress.h"

void die(int code, const char *fmt, ...) {
    if (beforeshow) beforeshow();
    std::fflush(stdout);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::exit(code);
}

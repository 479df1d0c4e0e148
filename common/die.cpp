#include "common/die.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

void die(int code, const char *fmt, ...) {
    std::fflush(stdout);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::exit(code);
}

#include "common/die.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "common/progress.h"

[[noreturn]] static void vdie(std::FILE *to, int code, const char *fmt, va_list ap) {
    if (beforeshow) beforeshow();
    std::fflush(stdout);
    std::vfprintf(to, fmt, ap);
    std::fflush(to);
    std::exit(code);
}

void die(int code, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vdie(stderr, code, fmt, ap);
}

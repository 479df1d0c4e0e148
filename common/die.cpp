#include "common/die.h"

#include <cstdarg>
#include <cstdio>

#include "common/endprogram.h"
#include "common/messages.h"
#include "common/progress.h"

void dieheld() {
    std::fflush(stdout);
    std::fprintf(stderr, MSGWRITEREC, heldfailure.number, heldfailure.name);
    std::fflush(stderr);
    endprogram(5);
}

[[noreturn]] static void vdie(std::FILE *to, int code, const char *fmt, va_list ap) {
    if (beforeshow && !beforeshow()) dieheld();
    std::fflush(stdout);
    std::vfprintf(to, fmt, ap);
    std::fflush(to);
    endprogram(code);
}

void die(int code, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vdie(stderr, code, fmt, ap);
}

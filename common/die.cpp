#include "common/die.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "common/held.h"
#include "common/progress.h"

// A stage that holds what it shows keeps its message and ends there; the
// records it held back are written first, as they would be before the
// message showed.
[[noreturn]] static void vdie(std::FILE *to, int code, const char *fmt, va_list ap) {
    if (beforeshow) beforeshow();
    if (heldshow *h = holding; h && h->stageend) {
        std::vsnprintf(h->message, sizeof h->message, fmt, ap);
        h->failed = true;
        h->code = code;
        holding = nullptr;
        std::longjmp(*h->stageend, 1);
    }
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

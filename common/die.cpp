#include "common/die.h"

#include <cstdarg>
#include <cstdio>

#include "common/endprogram.h"
#include "common/held.h"
#include "common/messages.h"
#include "common/progress.h"

// The hold of a stage that a failure ends, or null.
static heldshow *stagehold() {
    heldshow *h = holding;
    return h && h->stageend ? h : nullptr;
}

// A stage that holds what it shows keeps its failure, whose message is in
// h->message already, and ends there.
[[noreturn]] static void endstage(heldshow *h, int code) {
    h->failed = true;
    h->code = code;
    holding = nullptr;
    std::longjmp(*h->stageend, 1);
}

void dieheld() {
    if (heldshow *h = stagehold()) {
        std::snprintf(h->message, sizeof h->message, MSGWRITEREC, heldfailure.number,
                      heldfailure.name);
        endstage(h, 5);
    }
    std::fflush(stdout);
    std::fprintf(stderr, MSGWRITEREC, heldfailure.number, heldfailure.name);
    std::fflush(stderr);
    endprogram(5);
}

// The records held back are written first, as they would be before the
// message showed.
[[noreturn]] static void vdie(std::FILE *to, int code, const char *fmt, va_list ap) {
    if (beforeshow && !beforeshow()) dieheld();
    if (heldshow *h = stagehold()) {
        std::vsnprintf(h->message, sizeof h->message, fmt, ap);
        endstage(h, code);
    }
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

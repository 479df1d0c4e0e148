#include "common/progress.h"

#include <cstdio>
#include <cstring>

#include "common/held.h"

bool (*beforeshow)();
heldrecord heldfailure;
thread_local constinit heldshow *holding = nullptr;

// A held piece is kept as it is; what it would have written first is
// written when it is given out (a stage's own records are its stream's,
// which it writes or closes before anything of it shows).
bool progress(const char *text) {
    if (heldshow *h = holding) {
        size_t n = std::strlen(text);
        if (h->length + n < sizeof h->pieces) {
            std::memcpy(h->pieces + h->length, text, n + 1);
            h->length += n;
        }
        return true;
    }
    if (beforeshow && !beforeshow()) return false;
    std::fputs(text, stdout);
    std::fflush(stdout);
    return true;
}

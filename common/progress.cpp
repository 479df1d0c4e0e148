#include "common/progress.h"

#include <cstdio>

bool (*beforeshow)();
heldrecord heldfailure;

bool progress(const char *text) {
    if (beforeshow && !beforeshow()) return false;
    std::fputs(text, stdout);
    std::fflush(stdout);
    return true;
}

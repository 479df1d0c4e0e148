/*
 * Runs the beforeshow hook, when set, then prints and flushes.
 */
#include "common/progress.h"

#include <cstdio>

void (*beforeshow)();

void progress(const char *text) {
    if (beforeshow) beforeshow();
    std::fputs(text, stdout);
    std::fflush(stdout);
}

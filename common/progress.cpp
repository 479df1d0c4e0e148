#include "common/progress.h"

#include <cstdio>

void progress(const char *text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

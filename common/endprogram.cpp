/*
 * Ends the run by a jump when programend is set, otherwise by exit.
 */
#include "common/endprogram.h"

#include <cstdio>
#include <cstdlib>

std::jmp_buf *programend;

void endprogram(int code) {
    // longjmp delivers 0 as 1, so code + 1 keeps 0 distinct.
    if (programend) std::longjmp(*programend, code + 1);
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(code);
}

// The one way out of the program (common/endprogram.h), and the return
// to a caller that runs the program in its own process.
#include "common/endprogram.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include "driver/driver.h"
#include "platform/heap.h"
#include "platform/stream.h"
#include "platform/threads.h"
#include "runs/output.h"
#include "runs/spill.h"

static std::jmp_buf *returnpoint;  // set while zephrarun runs the program

// At code 0 every stream closes as it would in its phase, a failed write
// ending the program with its message (a second pass through here, at
// code 5); after an error each is closed with what it holds written and
// the first error stands.
static void closestreams(int code) {
    while (zstream *s = sanyopen()) {
        if (code != 0)
            (void)sabandon(s);
        else if (s->writing)
            closewritten(s, s->name);
        else
            sclose(s);
    }
}

// A run inside a process that goes on leaves its workers asleep for the
// next (platform/threads.h); a process ends with its main thread alone.
void endprogram(int code) {
    if (returnpoint)
        parkworkers();
    else
        endworkers();
    releaseruns();
    closestreams(code);
    releaseheap();
    std::fflush(stdout);
    std::fflush(stderr);
    if (returnpoint) std::longjmp(*returnpoint, code + 1);
    std::exit(code);
}

// The program's procedures hold nothing that a jump past them would have
// to undo: no destructors, and every global set afresh at the next start.
int zephrarun(int argc, char **argv) {
    std::jmp_buf here;
    if (int ended = setjmp(here)) {
        returnpoint = nullptr;
        return ended - 1;
    }
    returnpoint = &here;
    zephramain(argc, argv);
}

#include "driver/wayout.h"

#include <cstdio>

#include "platform/heap.h"
#include "platform/stream.h"
#include "platform/threads.h"
#include "runs/output.h"
#include "runs/split.h"
#include "runs/spill.h"

// At code 0 every stream closes as it would in its phase (none is open
// then on any path today), a failed write ending the program with its
// message; after an error each is closed with what it holds written and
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
// next (platform/threads.h) and gives its memory back; a process ends
// with its main thread alone, and leaves the buffers and the record heap
// to the system, which takes them back at the exit in one go, sooner than
// each unmapped on its own.
int closeprogram(int code, bool again) {
    endsplit();  // no part reads a run once its descriptor is closed
    if (again)
        parkworkers();
    else
        endworkers();
    releaseruns();
    closestreams(code);
    if (again) {
        releasestreams();
        releaseheap();
    }
    std::fflush(stdout);
    std::fflush(stderr);
    return code;
}

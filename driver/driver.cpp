#include "driver/driver.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/die.h"
#include "common/endprogram.h"
#include "common/messages.h"
#include "common/progress.h"
#include "common/settings.h"
#include "driver/args.h"
#include "driver/outname.h"
#include "driver/summary.h"
#include "driver/wayout.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "platform/interrupts.h"
#include "platform/process.h"
#include "platform/stream.h"
#include "records/input.h"
#include "records/sort.h"
#include "report/clock.h"
#include "report/stats.h"
#include "runs/merge.h"
#include "runs/output.h"
#include "runs/passthrough.h"
#include "runs/spill.h"

static int moreinput;  // 1 when the last load left input unread

static void banner() {
    std::puts("Zephyrine\nVersion 1.11 of 30 October 1988");
    std::puts("Sorts text lines and fixed-width records, in memory or through work files.\n");
    std::fflush(stdout);
}

// Every global of the program as at its start, whatever a run before
// left. An interrupted sort removes the work files it made, then ends by
// the interrupt as usual; a run in a process that goes on (again) leaves
// the process's signals to it.
static void prepareprocess(bool again) {
    readtime = writetime = sorttime = mergetime = 0;
    clockinit();
    startsettings();
    beforeshow = nullptr;
    startheap();
    startinput();
    startsort();
    startruns();
    outstream = nullptr;
    moreinput = 0;
    guardstdfds();
    closestdin();
    if (!again) oninterrupt(removeworkfiles);
}

// Append "b" to the file modes in binary mode.
static void setmodes() {
    if (!sortopts.recwidth) return;
    std::strcat(readmode, "b");
    std::strcat(writemode, "b");
}

// Opening the output would empty the input when both name one file; and
// written to at an offset of its own, a file that standard output or error
// writes to would get the records and the progress mixed. The output is
// written with the input's kind of line end.
static void openfiles() {
    instream = sopen(intyped, readmode, inname);
    if (!instream) die(4, MSGNOINPUT, PREFIX, inname);
    if (samefile(instream->fd, outtyped)) die(5, MSGSAMEFILE, PREFIX, outname);
    if (isstdfile(outtyped)) die(5, MSGSTDFILE, PREFIX, outname);
    outstream = sopen(outtyped, writemode, outname);
    if (!outstream) die(5, MSGNOOUTPUT, PREFIX, outname);
    if (!sortopts.recwidth) settextkind(outstream, stextkind(instream));
    sworkmemory(writemode);  // the runs' stream, before the records take memory
}

// Close the files, print "Sorted!", report and end with exit code 0.
[[noreturn]] static void finishsort() {
    if (instream) sclose(instream);
    instream = nullptr;
    zstream *out = outstream;
    outstream = nullptr;
    closewritten(out, outname);
    std::puts("Sorted!\a");
    std::fflush(stdout);
    showstats(runcount);
    endprogram(0);
}

[[noreturn]] static void runphases(int argc, char **argv, bool again) {
    prepareprocess(again);
    banner();
    if (argc < 2) usage();
    parseargs(int16_t(argc > 0x7FFF ? 0x7FFF : argc), argv);
    if (!makenames()) usage();
    setmodes();
    activeplan = chooseplan();
    starttime = clockms();
    openfiles();
    showsettings();
    skiprecords();
    moreinput = loadbatch();
    sortbatch();
    if (moreinput) {
        spillruns();
        mergeruns();
    } else {
        writebatch(outstream, outname);
    }
    finishsort();
}

// Every end comes back here (endprogram), a failed write of the end
// itself too, which goes through closeprogram once more. Nothing of the
// program holds what the jump past its frames would have to undo: no
// destructors, and every global is set afresh at the next start.
static int runprogram(int argc, char **argv, bool again) {
    std::jmp_buf here;
    if (int ended = setjmp(here)) {
        int code = closeprogram(ended - 1, again);
        programend = nullptr;
        return code;
    }
    programend = &here;
    runphases(argc, argv, again);
}

int zephramain(int argc, char **argv) { std::exit(runprogram(argc, argv, false)); }

int zephrarun(int argc, char **argv) { return runprogram(argc, argv, true); }

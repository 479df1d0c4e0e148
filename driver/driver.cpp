#include "driver/driver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/die.h"
#include "common/messages.h"
#include "common/progress.h"
#include "common/settings.h"
#include "driver/args.h"
#include "driver/outname.h"
#include "driver/summary.h"
#include "platform/files.h"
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

// An interrupted sort removes the work files it made, then ends by the
// interrupt as usual.
static void prepareprocess() {
    readtime = writetime = sorttime = mergetime = 0;
    clockinit();
    guardstdfds();
    closestdin();
    oninterrupt(removeworkfiles);
    std::atexit(sflushatexit);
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
    std::exit(0);
}

int zephramain(int argc, char **argv) {
    prepareprocess();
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

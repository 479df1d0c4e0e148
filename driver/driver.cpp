#include "driver/driver.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "driver/args.h"
#include "driver/die.h"
#include "driver/sortopts.h"
#include "driver/summary.h"
#include "platform/os.h"
#include "records/input.h"
#include "records/sort.h"
#include "report/clock.h"
#include "report/stats.h"
#include "runs/merge.h"
#include "runs/names.h"
#include "runs/output.h"
#include "runs/spill.h"

static void banner() {
    std::puts("Zephyrine\nVersion 1.11 of 30 October 1988");
    std::puts("Sorts text lines and fixed-width records, in memory or through work files.\n");
    std::fflush(stdout);
}

// An interrupted sort removes the work files it made, then ends by the
// signal as usual.
static void interrupted(int sig) {
    removeworkfiles();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

static void prepareprocess() {
    readtime = writetime = sorttime = mergetime = 0;
    clockinit();
    guardstdfds();
    closestdin();
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, interrupted);
    std::atexit(sflushall);
}

void setmodes() {
    if (!sortopts.recwidth) return;
    std::strcat(readmode, "b");
    std::strcat(writemode, "b");
}

// Opening the output would empty the input when both name one file.
static void refusesamefile() {
    struct stat in, out;
    if (fstat(instream->fd, &in) != 0 || stat(outtyped, &out) != 0) return;
    if (in.st_dev == out.st_dev && in.st_ino == out.st_ino)
        die(5, "%sOutput file \"%s\" is the input file.\n", PREFIX, outname);
}

static void openfiles() {
    instream = sopen(intyped, readmode, inname);
    if (!instream) die(4, "%sCan't open file \"%s\" for input.\n", PREFIX, inname);
    refusesamefile();
    outstream = sopen(outtyped, writemode, outname);
    if (!outstream) die(5, "%sCouldn't open file \"%s\" for output.\n", PREFIX, outname);
}

void finishsort() {
    if (instream) sclose(instream);
    instream = nullptr;
    zstream *out = outstream;
    outstream = nullptr;
    closewritten(out, outname);
    std::puts("Sorted!\a");
    std::fflush(stdout);
    showstats();
    std::exit(0);
}

int zephramain(int argc, char **argv) {
    prepareprocess();
    banner();
    if (argc < 2) usage();
    parseargs(int16_t(argc > 0x7FFF ? 0x7FFF : argc), argv);
    makenames();
    setmodes();
    starttime = clockms();
    openfiles();
    showsettings();
    skiprecords();
    moreinput = loadbatch();
    sortbatch();
    if (!moreinput) {
        writebatch(outstream, outname);
        finishsort();
    }
    spillruns();
    mergeruns();
}

#include "runs/spill.h"
#include "runs/split.h"

#include <cstdlib>

#include "common/die.h"
#include "common/messages.h"
#include "common/settings.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "records/input.h"
#include "records/sort.h"
#include "report/counters.h"
#include "runs/output.h"
#include "runs/pipeline.h"

char *runname[RUNSLOTS];
char *runnames;
zstream *runstream[RUNSLOTS];
char *runbuf[RUNSLOTS];
uint16_t runcount;
int runfd[RUNSLOTS];
uint16_t runrecords[RUNSLOTS];
uint64_t runbytes[RUNSLOTS];
static volatile int runsmade;
// Each run's record buffer has a place of its own, the seventeenth's too
// (it is written before the sort ends for too many runs), and the merge
// reads every run through a share of the input's buffer.
static_assert(KEPTBLOCKS >= MAXRUNS + 1 && READSHARES >= MAXRUNS);  // work files created, for the interrupt cleanup

void startruns() {
    for (int n = 0; n < RUNSLOTS; n++) {
        runname[n] = nullptr;
        runstream[n] = nullptr;
        runbuf[n] = nullptr;
        runfd[n] = -1;
        runrecords[n] = 0;
        runbytes[n] = 0;
    }
    runnames = nullptr;
    runcount = 0;
    runsmade = 0;
}

// The interrupt cleanup first forgets the names, which are freed after. A
// run that the merge reads has its descriptor as its stream's, one being
// spilled a stream of its own beside it; every run is closed before the
// way out closes what else is open, and the files stay as they are.
void releaseruns() {
    runsmade = 0;
    for (int n = 0; n < RUNSLOTS; n++) {
        bool taken = runstream[n] && runstream[n]->fd == runfd[n];
        if (runstream[n]) (void)sabandon(runstream[n]);
        if (runfd[n] >= 0 && !taken) closekept(runfd[n]);
        runstream[n] = nullptr;
        runfd[n] = -1;
        runname[n] = nullptr;
        runbuf[n] = nullptr;
    }
    std::free(runnames);
    runnames = nullptr;
}

// Work-file names can be foreseen (a process id of 1 in a container): a
// name that is the input or the output is refused before anything at it
// is removed.
static bool isinoroutput(const char *name) {
    return samefile(instream->fd, name) || samefile(outstream->fd, name);
}

size_t runbufferbytes() { return sortopts.recwidth ? sortopts.recwidth : MAXLINE; }

void opennextrun() {
    int n = runcount;
    if (isinoroutput(runname[n])) die(5, MSGTEMPFILE, runname[n]);
    runfd[n] = -1;
    runsmade = n + 1;
    runstream[n] = screatework(runname[n], writemode, &runfd[n]);
    if (!runstream[n]) die(5, MSGTEMPFILE, runname[n]);
}

void fillnextrun(recslot *table, uint16_t count) {
    int n = runcount;
    uint32_t dupes = totals.dupes;
    writetable(runstream[n], runname[n], table, count);
    runrecords[n] = uint16_t(count - (totals.dupes - dupes));
    runbuf[n] = keptalloc(runbufferbytes());
    if (!runbuf[n]) die(5, MSGRUNBUFFER, PREFIX, n);
    zstream *s = runstream[n];
    runstream[n] = nullptr;
    // A failed flush shows at the close, with the record concerned.
    if (sflush(s) && !filesize(s->fd, &runbytes[n])) die(5, MSGTEMPFILE, runname[n]);
    closewritten(s, runname[n]);
    if (++runcount == MAXRUNS + 1) die(5, MSGTOOMANYRUNS, PREFIX);
}

void writenextrun(recslot *table, uint16_t count) {
    opennextrun();
    fillnextrun(table, count);
}

// The first run is written and the second batch loaded in turn; once that
// batch fills its table, more input may follow it, and the pipeline takes
// over where it can run.
void spillruns() {
    bool fullfirst = reccount == MAXRECS;
    writenextrun(rectable, reccount);
    foreseesplit();
    int moreinput = loadbatch();
    if (moreinput && fullfirst && reccount == MAXRECS && pipelineruns())
        moreinput = spillpipelined();
    else
        sortbatch();
    while (moreinput) {
        writenextrun(rectable, reccount);
        foreseesplit();
        moreinput = loadbatch();
        sortbatch();
    }
}

void removeworkfiles() {
    for (int n = 0; n < runsmade && n < RUNSLOTS; n++)
        if (const char *name = runname[n]) deleteworkfile(name, runfd[n]);
}

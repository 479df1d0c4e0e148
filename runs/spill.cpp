#include "runs/spill.h"

#include "common/die.h"
#include "common/messages.h"
#include "common/settings.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "records/input.h"
#include "records/sort.h"
#include "runs/output.h"

char *runname[RUNSLOTS];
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

// Work-file names can be foreseen (a process id of 1 in a container): a
// name that is the input or the output is refused before anything at it
// is removed.
static bool isinoroutput(const char *name) {
    return samefile(instream->fd, name) || samefile(outstream->fd, name);
}

static void writerun(int n) {
    if (isinoroutput(runname[n])) die(5, MSGTEMPFILE, runname[n]);
    runfd[n] = -1;
    runsmade = n + 1;
    runstream[n] = screatework(runname[n], writemode, &runfd[n]);
    if (!runstream[n]) die(5, MSGTEMPFILE, runname[n]);
    uint32_t dupes = sortopts.dupes;
    writebatch(runstream[n], runname[n]);
    runrecords[n] = uint16_t(reccount - (sortopts.dupes - dupes));
    runbuf[n] = keptalloc(sortopts.recwidth ? sortopts.recwidth : MAXLINE);
    if (!runbuf[n]) die(5, MSGRUNBUFFER, PREFIX, n);
    zstream *s = runstream[n];
    runstream[n] = nullptr;
    // A failed flush shows at the close, with the record concerned.
    if (sflush(s) && !filesize(s->fd, &runbytes[n])) die(5, MSGTEMPFILE, runname[n]);
    closewritten(s, runname[n]);
}

void spillruns() {
    int moreinput;
    do {
        writerun(runcount);
        if (++runcount == MAXRUNS + 1) die(5, MSGTOOMANYRUNS, PREFIX);
        moreinput = loadbatch();
        sortbatch();
    } while (moreinput);
}

void removeworkfiles() {
    for (int n = 0; n < runsmade && n < RUNSLOTS; n++)
        if (const char *name = runname[n]) deleteworkfile(name, runfd[n]);
}

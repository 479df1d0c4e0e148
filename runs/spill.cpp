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
fileid runid[RUNSLOTS];
uint16_t runrecords[RUNSLOTS];
static volatile int runsmade;  // work files created, for the interrupt cleanup

static void writerun(int n) {
    runsmade = n + 1;
    runstream[n] = sopenown(runname[n], writemode);
    if (!runstream[n] || !fileidentity(runstream[n]->fd, &runid[n]))
        die(5, MSGTEMPFILE, runname[n]);
    uint32_t dupes = sortopts.dupes;
    writebatch(runstream[n], runname[n]);
    runrecords[n] = uint16_t(reccount - (sortopts.dupes - dupes));
    runbuf[n] = blockalloc(sortopts.recwidth ? sortopts.recwidth : MAXLINE);
    if (!runbuf[n]) die(5, "%sCouldn't setup temporary buffer #%d\n", PREFIX, n);
    zstream *s = runstream[n];
    runstream[n] = nullptr;
    closewritten(s, runname[n]);
}

void spillruns() {
    int moreinput;
    do {
        writerun(runcount);
        if (++runcount == MAXRUNS + 1) die(5, "%sToo many temporary files!  Can't sort.\n", PREFIX);
        moreinput = loadbatch();
        sortbatch();
    } while (moreinput);
}

void removeworkfiles() {
    for (int n = 0; n < runsmade && n < RUNSLOTS; n++)
        if (const char *name = runname[n]) deletefile(name);
}

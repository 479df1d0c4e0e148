#include "runs/merge.h"

#include <cstdlib>

#include "common/die.h"
#include "common/messages.h"
#include "common/progress.h"
#include "common/settings.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "records/fastrules.h"
#include "records/input.h"
#include "report/clock.h"
#include "runs/output.h"
#include "runs/spill.h"

static constexpr uint16_t USEDUP = 0xFFFF;  // reccount once the batch is used up
static uint16_t memnext;

static uint16_t runread[RUNSLOTS];  // records read back from each run

// A run must come back as it was written: the same file, of the size it
// was written with, with neither fewer nor more records.
static bool samerun(int n) {
    fileid id;
    return fileidentity(runstream[n]->fd, &id) && id.volume == runid[n].volume &&
           id.index == runid[n].index;
}

static void readrun(int n) {
    zstream *s = runstream[n];
    readrecord(runbuf[n], s);
    bool ended = s->eof;
    if (!ended) runread[n]++;
    if (ended ? runread[n] != runrecords[n] : runread[n] > runrecords[n])
        die(4, MSGCANTREAD, PREFIX, runname[n]);
}

static void openruns() {
    for (int n = 0; n < runcount; n++) {
        runstream[n] = sopenown(runname[n], readmode);
        if (!runstream[n] || !samerun(n)) die(4, MSGTEMPFILE, runname[n]);
        uint64_t size;
        if (!filesize(runstream[n]->fd, &size) || size != runbytes[n])
            die(4, MSGCANTREAD, PREFIX, runname[n]);
        readrun(n);
    }
}

// Write in-memory record i. Under /D the last batch drops a record that
// is identical to its neighbour before it, as a written batch does.
static void writememory(uint16_t i) {
    if (i > 0 && dropduplicate(i)) return;
    writerecord(outstream, outname, rectable[i], i);
}

// Write the in-memory records that order strictly before smallest.
template <class Compare> static void writeearlier(const char *smallest, Compare compare) {
    while (reccount != USEDUP && compare(rectable[memnext], smallest) < 0) {
        writememory(memnext);
        if (++memnext == reccount) reccount = USEDUP;
    }
}

static void retirerun(int n) {
    flushoutput();  // the records written before it reach the file first
    zstream *s = runstream[n];
    runstream[n] = nullptr;
    sclose(s);
    deletefile(runname[n]);
    blockfree(runbuf[n]);
    runbuf[n] = nullptr;
    char *name = runname[n];
    runname[n] = nullptr;
    std::free(name);
    progress(".");
}

// One pass: pick the smallest current run record, write what goes before
// it, then write it or retire its run. False when no run is live.
template <class Compare> static bool mergepass(Compare compare) {
    int bigmark = -1;
    const char *smallest = nullptr;
    for (int n = 0; n < runcount; n++) {
        if (!runstream[n]) continue;
        if (!smallest) smallest = runbuf[n];
        // A new smallest is the rare case (about one run head in n): as a
        // predicted branch rather than a conditional move, the next
        // comparison need not wait for this one. The empty asm keeps the
        // compiler from turning the branch into a conditional move.
        if (compare(runbuf[n], smallest) <= 0) [[unlikely]] {
            asm volatile("");
            smallest = runbuf[n];
            bigmark = n;
        }
    }
    if (!smallest) return false;
    writeearlier(smallest, compare);
    if (bigmark < 0 || !runstream[bigmark]) dieout(5, "bigmark %d was null.\n", bigmark);
    if (runstream[bigmark]->eof) {
        retirerun(bigmark);
        return true;
    }
    writerecord(outstream, outname, smallest, 0);
    readrun(bigmark);
    return true;
}

template <class Compare> static void mergeall(Compare compare) {
    while (mergepass(compare)) {
    }
}

void mergeruns() {
    sclose(instream);
    instream = nullptr;
    openruns();
    progress("\nMerging...");
    mergestart = clockms();
    if (reccount == 0) reccount = USEDUP;
    // Run buffers and table records all lie in record blocks.
    withfast(activecompare, [](auto form) { mergeall(form); });
    for (; reccount != USEDUP && memnext < reccount; memnext++)
        writememory(memnext);
    mergetime = clockms() - mergestart;
    progress(" Merged!\n");
}

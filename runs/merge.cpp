#include "runs/merge.h"

#include <cstdlib>

#include "common/die.h"
#include "common/messages.h"
#include "common/progress.h"
#include "common/settings.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "records/input.h"
#include "records/kinds.h"
#include "report/clock.h"
#include "report/counters.h"
#include "runs/output.h"
#include "runs/spill.h"
#include "runs/split.h"

static constexpr uint16_t USEDUP = 0xFFFF;  // reccount once the batch is used up
static uint16_t memnext;

static uint16_t runread[RUNSLOTS];  // records read back from each run
static size_t runlen[RUNSLOTS];     // the length of each run's current record
static uint64_t runprefix[RUNSLOTS]; // the key prefix of each run's current record

// A run is read through the descriptor that wrote it, so it is always
// the sort's own file; what is checked is that the file itself was not
// changed: its size when the merge starts and when the run ends, and
// neither fewer nor more records than were written.
static bool samesize(int n) {
    uint64_t size;
    return filesize(runstream[n]->fd, &size) && size == runbytes[n];
}

static void readrun(int n) {
    zstream *s = runstream[n];
    size_t len = readrecord(runbuf[n], s);
    bool ended = s->eof;
    if (!ended) {
        runread[n]++;
        runlen[n] = len;
    }
    if (ended ? runread[n] != runrecords[n] || !samesize(n) : runread[n] > runrecords[n])
        die(4, MSGCANTREAD, PREFIX, runname[n]);
}

static void openruns() {
    for (int n = 0; n < runcount; n++) {
        runread[n] = 0;
        runstream[n] = sreadwork(runfd[n], readmode, runname[n]);
        if (!runstream[n]) die(4, MSGTEMPFILE, runname[n]);
        if (!samesize(n)) die(4, MSGCANTREAD, PREFIX, runname[n]);
        readrun(n);
    }
}

// Write in-memory record i. Under /D the last batch drops a record that
// is identical to its neighbour before it, as a written batch does.
static void writememory(uint16_t i) {
    if (i > 0 && dropduplicate(i)) return;
    writerecord(outstream, outname, rectable[i].rec, recordlength(rectable[i].rec), i);
}

// Write the in-memory records that order strictly before smallest, whose
// prefix is least. The table is in sorted order, its records in load
// order: the one after the next is fetched while the next is compared.
template <class Compare>
static void writeearlier(const char *smallest, uint64_t least, Compare compare) {
    while (reccount != USEDUP &&
           compare(rectable[memnext].prefix, rectable[memnext].rec, least, smallest) < 0) {
        writememory(memnext);
        if (++memnext == reccount)
            reccount = USEDUP;
        else if (memnext + 1 < reccount)
            __builtin_prefetch(rectable[memnext + 1].rec);
    }
}

// The run's name is deleted while its descriptor is still open, so that
// the name can be told from another file put there.
static void retirerun(int n) {
    if (!swriteheld()) dieheld();  // the records written before it reach the file first
    zstream *s = runstream[n];
    runstream[n] = nullptr;
    deleteworkfile(runname[n], runfd[n]);
    runname[n] = nullptr;
    sclose(s);
    runfd[n] = -1;
    blockfree(runbuf[n]);
    runbuf[n] = nullptr;
    if (!progress(".")) dieheld();
}

// What a comparison of a record with itself adds to compares: every key
// orders alike then, whatever the bytes, so one such call measures it.
// The plain rule counts as its fast form does; called through the
// pointer, it leaves the fast form inlined in the pass alone.
static uint32_t selfcount(const char *rec) {
    uint32_t before = compares;
    activeplan.rule(rec, rec);
    uint32_t count = compares - before;
    compares = before;
    return count;
}

// The live run whose current record the linear scan picks: from the first
// live run, each later one whose record orders before or alike with the
// smallest so far becomes the smallest. The first live run is compared
// with itself: that comparison is counted (self), but its result is
// known, equal, so it is not made.
//
// A first scan over the prefixes alone, with no branch on the data, takes
// their running least. Where no prefix equals the least before it, every
// call of the linear scan is one that the prefixes decide, and the scan
// picks the least: each of those calls counts one.
// Otherwise the linear scan itself runs, calls and counts as they come.
template <class Compare>
static int pickrun(Compare compare, int first, uint32_t self) {
    compares += self;
    uint64_t least = runprefix[first];
    int at = first;
    bool tie = false;
    uint32_t calls = 0;
    for (int n = first + 1; n < runcount; n++) {
        if (!runstream[n]) continue;
        uint64_t p = runprefix[n];
        tie |= p == least;
        bool lower = p < least;
        least = lower ? p : least;
        at = lower ? n : at;
        calls++;
    }
    if (!tie) [[likely]] {
        compares += calls;
        return at;
    }
    int bigmark = first;  // the run whose current record is the smallest yet
    for (int n = first + 1; n < runcount; n++) {
        if (!runstream[n]) continue;
        if (compare(runprefix[n], runbuf[n], runprefix[bigmark], runbuf[bigmark]) <= 0)
            bigmark = n;
    }
    return bigmark;
}

// One pass: pick the smallest current run record, write what goes before
// it, then write it or retire its run. False when no run is live.
template <class Compare> static bool mergepass(Compare compare, uint32_t self) {
    int first = 0;
    while (first < runcount && !runstream[first]) first++;
    if (first == runcount) return false;
    // bigmark: the run whose current record is the smallest of this pass.
    int bigmark = pickrun(compare, first, self);
    const char *smallest = runbuf[bigmark];
    writeearlier(smallest, runprefix[bigmark], compare);
    if (runstream[bigmark]->eof) {
        retirerun(bigmark);
        return true;
    }
    writerecord(outstream, outname, smallest, runlen[bigmark], 0);
    readrun(bigmark);
    runprefix[bigmark] = keyprefix(runbuf[bigmark], activeplan);
    return true;
}

// Do one pick made ahead; false where it is not one the merge can do
// now, and the plain scan goes on from here.
static bool dopick(int pick) {
    if (pick == PICKMEMORY) {
        if (reccount == USEDUP) return false;
        writememory(memnext);
        if (++memnext == reccount) reccount = USEDUP;
        return true;
    }
    int n = pick % PICKRETIRE;
    if (pick >= PICKMEMORY || !runstream[n] || runstream[n]->eof != (pick >= PICKRETIRE)) return false;
    if (pick >= PICKRETIRE) {
        retirerun(n);
        return true;
    }
    writerecord(outstream, outname, runbuf[n], runlen[n], 0);
    readrun(n);
    return true;
}

// The picks made ahead, in order, as long as the parts give them: true
// when they merged everything.
static bool takepicks() {
    for (;;) {
        int pick = nextpick();
        if (pick == PICKSDONE) break;
        if (pick == PICKSSTOPPED || !dopick(pick)) {
            stopsplit();
            return false;
        }
    }
    for (int n = 0; n < runcount; n++)
        if (runstream[n]) return false;
    return true;
}

template <class Compare> static void mergeall(Compare compare, bool split) {
    if (runcount == 0) return;
    uint32_t self = selfcount(runbuf[0]);
    if (split && takepicks()) return;
    for (int n = 0; n < runcount; n++)
        if (runstream[n]) runprefix[n] = keyprefix(runbuf[n], activeplan);
    while (mergepass(compare, self)) {
    }
}

void mergeruns() {
    sclose(instream);
    instream = nullptr;
    memnext = 0;
    sreadshares(runcount);  // the runs are read through the input's buffer
    openruns();
    if (!progress("\nMerging...")) dieheld();
    mergestart = clockms();
    bool split = startsplit(reccount);
    if (reccount == 0) reccount = USEDUP;
    // Run buffers and table records all lie in record blocks.
    withfast(activeplan, [split](auto form) {
        withshortcut(activeplan, form, [split](auto compare) { mergeall(compare, split); });
    });
    for (; reccount != USEDUP && memnext < reccount; memnext++) {
        if (memnext + FETCHAHEAD < reccount) __builtin_prefetch(rectable[memnext + FETCHAHEAD].rec);
        writememory(memnext);
    }
    endsplit();
    mergetime = clockms() - mergestart;
    if (!progress(" Merged!\n")) dieheld();
}

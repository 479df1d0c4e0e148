#include "runs/pipeline.h"

#include <csetjmp>

#include "common/held.h"
#include "platform/heap.h"
#include "platform/process.h"
#include "platform/threads.h"
#include "records/input.h"
#include "records/sort.h"
#include "runs/spill.h"

// A step of the pipeline, as the main thread hands it to the side thread:
// the run to write (none in the first step) and the load to go on with
// (none after the last batch), each with what it shows held.
struct sidestep {
    recslot *writefrom;
    uint16_t writecount;
    batchload *load;
    heldshow *loadshows;
    int loaded; // the load's result
};
static sidestep step;
static heldshow writeshows, sortshows, loadshows[2];

// The load runs ahead of the write of the run before it, which in the
// spill on one thread frees that run's batch first: so it leaves room in
// the heap's budget for what the write will take, and stops where memory
// cannot be had; it goes on once that write is done, in turn, where
// memory is what the spill on one thread has at that point.
static void runstep(void *) {
    std::jmp_buf end;
    if (setjmp(end)) {
        heapkeep = 0;
        return;
    }
    if (step.writefrom) {
        hold(writeshows, &end);
        writenextrun(step.writefrom, step.writecount);
    }
    if (step.load) {
        hold(*step.loadshows, &end);
        startload(*step.load, step.load->table);
        heapkeep = runbufferbytes();
        step.loaded = goonloading(*step.load, true);
        heapkeep = 0;
    }
    holding = nullptr;
}

bool pipelineruns() { return sortthreads() > 1 && !memorycapped() && startside(); }

int spillpipelined() {
    batchload next{sparetable, 0, nullptr, 0};
    recslot *towrite = nullptr;
    uint16_t writecount = 0;
    heldshow *loadheld = nullptr; // what the load of the batch in hand showed
    int more = 1;                 // input may follow the batch in hand
    // The side thread is one of the threads the program may run at once.
    leavethreads(1);
    for (unsigned k = 0;; k++) {
        step = {towrite, writecount, more ? &next : nullptr, &loadshows[k % 2], 0};
        runside(runstep, nullptr);
        hold(sortshows, nullptr);
        sortbatch();
        holding = nullptr;
        awaitside();
        if (towrite) giveout(writeshows);
        if (loadheld) giveout(*loadheld);
        giveout(sortshows);
        if (!more) {
            leavethreads(0);
            return 0;
        }
        recslot *sorted = rectable;
        uint16_t sortedcount = reccount;
        loadheld = step.loadshows;
        rectable = next.table;
        sparetable = sorted;
        if (loadheld->failed || step.loaded == LOADSTOPPED || sortthreads() < 2) {
            // On in turn: the run of the batch sorted, then the rest of
            // the load, then its sort.
            leavethreads(0);
            writenextrun(sorted, sortedcount);
            giveout(*loadheld);
            int result = step.loaded == LOADSTOPPED ? goonloading(next, false) : step.loaded;
            reccount = next.count;
            sortbatch();
            return result;
        }
        reccount = next.count;
        towrite = sorted;
        writecount = sortedcount;
        next = {sorted, 0, nullptr, 0};
        more = step.loaded;
    }
}

#include "runs/pipeline.h"

#include <chrono>
#include <csetjmp>
#include <cstdint>

#include "common/held.h"
#include "platform/heap.h"
#include "platform/process.h"
#include "platform/threads.h"
#include "records/input.h"
#include "records/sort.h"
#include "records/threadpolicy.h"
#include "runs/spill.h"

// A step of the pipeline, as the main thread hands it to the side thread:
// the run to write (none in the first step) and the load to go on with
// (none after the last batch), each with what it shows held.
struct sidestep {
    recslot *writefrom;
    uint16_t writecount;
    batchload *load;
    heldshow *loadshows;
    int loaded;     // the load's result
    int64_t waited; // the side thread's waits for a CPU in the step (ns), or -1
    int64_t cpu;    // the side thread's CPU time in the step (ns), or -1
};
static sidestep step;
static heldshow writeshows, sortshows, loadshows[2];

// The load runs ahead of the write of the run before it, which on one
// thread frees that run's batch and then takes the run's record buffer.
// With that batch still held, and room kept for the buffer, an
// allocation that succeeds would succeed on one thread too, and the
// write's buffer still fits wherever it fits on one thread; an
// allocation that fails stops the load, which goes on once that write is
// done, in turn, where the heap holds what it holds on one thread at that
// point.
static void runstages() {
    std::jmp_buf end;
    if (setjmp(end)) {
        heapkeep = 0;
        return;
    }
    if (step.writefrom) {
        hold(writeshows, &end);
        fillnextrun(step.writefrom, step.writecount);
    }
    if (step.load) {
        hold(*step.loadshows, &end);
        startload(*step.load, step.load->table);
        startchunk();
        heapkeep = runbufferbytes();
        step.loaded = goonloading(*step.load, true);
        heapkeep = 0;
    }
    holding = nullptr;
}

static void runstep(void *) {
    int64_t waits = cpuwaitns(), cpu = threadcpuns();
    runstages();
    step.waited = waits < 0 ? -1 : cpuwaitns() - waits;
    step.cpu = cpu < 0 ? -1 : threadcpuns() - cpu;
}

// Two threads of the pipeline are worth it only where each has a CPU of
// its own: where its threads waited for a CPU a quarter of the time since
// it started, and a millisecond at least (a wait of that size happens on
// a quiet machine too), the CPUs are busy with other work. The sorts run
// on one thread beside the pipeline until a step has waited an eighth of
// the time at most; where the waits come once the sorts have more, they
// go back to one; where they come with one, the spill goes on on one
// thread too.
static constexpr int64_t LEASTWAIT = 1000000; // ns

static int64_t nowns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch()).count();
}

// On one thread a step takes about the CPU time of its two threads; run
// at once, about that of the longer. Where the steps so far saved less
// than a quarter of the shorter threads' time, the two did not run at once
// though neither counted a long wait for a CPU (a thread woken on a busy
// CPU takes it from the other program's): the CPUs are busy with other
// work, and the second thread only takes from it.
struct overlap {
    int64_t saved, shorter; // ns, summed over the steps measured
};

static void measurestep(overlap &o, int64_t start, int64_t maincpu) {
    int64_t cpu = threadcpuns();
    if (maincpu < 0 || cpu < 0 || step.cpu < 0) return;
    cpu -= maincpu;
    o.saved += cpu + step.cpu - (nowns() - start);
    o.shorter += cpu < step.cpu ? cpu : step.cpu;
}

static bool overlapfails(const overlap &o) { return o.shorter > 0 && 4 * o.saved < o.shorter; }

// The main thread's waits since the program started tell whether the
// CPUs are busy before any thread is started for the pipeline.
bool pipelineruns() {
    if (sortthreads() < 2 || memorycapped()) return false;
    // Where the batches are sorted by their prefixes (no /V), a sort takes
    // less than a tenth of a load and a write: the steps' hand-overs cost
    // more than the overlap saves.
    if (prefixsorts()) return false;
    if (busysincestart()) {
        onethread();
        return false;
    }
    return startside();
}

int spillpipelined() {
    batchload next{sparetable, 0, nullptr, 0};
    recslot *towrite = nullptr;
    uint16_t writecount = 0;
    heldshow *loadheld = nullptr; // what the load of the batch in hand showed
    int more = 1;                 // input may follow the batch in hand
    // The side thread is one of the threads the program may run at once.
    // Until a step shows that the CPUs are free, the sorts run on one
    // thread beside it (where the platform tells).
    int64_t began = nowns(), mainwaits = cpuwaitns(), sidewaits = 0;
    bool sortalone = mainwaits >= 0; // the sorts run on one thread beside the pipeline
    bool cutback = false;            // the sorts were sent back to one thread
    leavethreads(sortalone ? sortthreads() : 1);
    overlap saved{0, 0};
    for (unsigned k = 0;; k++) {
        step = {towrite, writecount, more ? &next : nullptr, &loadshows[k % 2], 0, -1, -1};
        if (towrite) opennextrun();
        int64_t stepstart = nowns(), maincpu = threadcpuns();
        runside(runstep, nullptr);
        hold(sortshows, nullptr);
        sortbatch();
        holding = nullptr;
        awaitside();
        measurestep(saved, stepstart, maincpu);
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
        bool busy = overlapfails(saved);
        if (mainwaits >= 0 && step.waited >= 0) {
            sidewaits += step.waited;
            int64_t waited = cpuwaitns() - mainwaits + sidewaits;
            int64_t elapsed = nowns() - began;
            busy = busy || (waited > LEASTWAIT && 4 * waited > elapsed);
            if (busy && !sortalone && 2 * waited < elapsed) {
                // First the sorts go back to one thread, beside the side
                // thread, and the waits and the overlap are counted afresh
                // (unless the waits were half the time).
                sortalone = cutback = true;
                leavethreads(sortthreads());
                busy = false;
                began = nowns();
                mainwaits = cpuwaitns();
                sidewaits = 0;
                saved = {0, 0};
            } else if (!busy && sortalone && !cutback && 8 * waited < elapsed) {
                // The CPUs are free: the sorts take all but the side
                // thread's.
                sortalone = false;
                leavethreads(1);
            }
        }
        if (busy) onethread();
        if (loadheld->failed || step.loaded == LOADSTOPPED || busy || sortthreads() < 2) {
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

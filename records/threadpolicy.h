// The batch sort's thread policy: how many threads a sort uses, and which
// of its passes it shares among them, and how.
//
// A pass with gap h is h separate insertion sorts, one per chain of slots
// c, c + h, c + 2h, ...; a pass with several chains may be shared out
// among threads, each sorting a block of neighbouring chains, so that every
// chain sees the same steps in the same order as in one thread. Threads
// that write the same cache line of the table at once slow each other
// down, so a pass is cut in one of three ways:
// - rows that are whole cache lines (a gap that is a multiple of LINESLOTS,
//   the table being aligned to a line): blocks of whole lines;
// - other wide rows: blocks at least two lines wide, which share a line
//   with their neighbours only at their edges;
// - few chains (gaps 13 and 4) where a comparison is costly (the kind's
//   entry says, records/kinds.h): blocks that take the same rows one after
//   the other, each STAGGER slots behind the one before, so that they
//   never write the same line at the same time.
// A part too small costs more to hand out than it saves; gap 1 has one
// chain, and cheap comparisons gain nothing from staggered blocks (what
// they save is lost in the next pass, whose records sit in other caches).
#pragma once
#include <chrono>
#include <cstdint>

#include "common/limits.h"

constexpr unsigned MAXTHREADS = 8;
// The least sizes of a part (MINCHAINS, MINSTEPS) and STAGGER are
// build-size knobs (common/limits.h).

// A new run's policy: the threads found afresh (ZEPHRA_THREADS, the CPUs),
// the workers not started, nothing known of how they pay.
void startthreadpolicy();
// The threads for the sort of a batch of n records; the first full batch
// starts the workers.
unsigned batchthreads(unsigned n);
// The threads the merge may use, workers started here where no sort has
// started them: 1 where the sorts run on one, or where the CPUs are found
// busy with other work (the sorts after it then run on one too); no more
// than the process's CPUs have room for beside the threads that run now.
unsigned mergethreads();
// Start the workers where the threads allow more than one, ahead of a
// merge that may use them.
void readyworkers();
// The threads the sorts may use from now on: 1 once the CPUs were found
// busy with other work.
unsigned sortthreads();
// From now on the sorts leave n of their threads to other work; called
// only where no other thread of the program's own uses the heap.
void leavethreads(unsigned n);
// From now on the sorts run on one thread: the CPUs are busy with other
// work.
void onethread();
// Whether the main thread has waited for a CPU so long since the program
// started that the CPUs are busy with other work; false where the
// platform does not tell.
bool busysincestart();

// How a pass is cut: part p sorts chains bounds[p] to bounds[p + 1] - 1.
struct passplan {
    unsigned parts;
    bool staggered;
    unsigned bounds[MAXTHREADS + 1];
};

// The cut of the pass with gap h over n slots for up to threads threads.
passplan planpass(unsigned n, unsigned h, bool costly, unsigned threads);

// The parts of a sort's shared passes, and those the calling thread ran
// itself, from its second shared pass on (in the first the workers are
// still waking).
struct shares {
    unsigned passes, parts, callerparts;
};

struct cpuwatch {
    int64_t waited; // the calling thread's waits when its sort began (ns)
    std::chrono::steady_clock::time_point began, looked;
};

// What one sort on several threads has seen of them so far.
struct sharing {
    shares tally;
    bool waking; // no pass has been shared yet
    bool paid;   // the workers have paid so far
    cpuwatch watch;
};

// The watch over a sort on threads threads; on more than one, the
// workers are woken.
sharing startsharing(unsigned threads);
// After a shared pass of parts parts, callerparts of them run by the
// calling thread: false when the threads do not pay, or the CPUs are busy
// with other work, and this sort and those after it go on on one thread.
bool sharingpays(sharing &s, unsigned parts, unsigned callerparts);
// The end of the sort: what it saw counts for the next.
void endsharing(const sharing &s);

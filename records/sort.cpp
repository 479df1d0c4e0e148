#include "records/sort.h"

#include <cstdint>

#include "common/die.h"
#include "common/limits.h"
#include "common/progress.h"
#include "platform/heap.h"
#include "platform/threads.h"
#include "records/input.h"
#include "records/kinds.h"
#include "records/radix.h"
#include "records/threadpolicy.h"
#include "report/clock.h"
#include "report/counters.h"

// The comparison is a template parameter so that the common rules are
// called directly in the inner loop; the steps are the same for all.
static constexpr unsigned AHEAD = 8;

// The insertion steps of slots from to to - 1, in order, each moving its
// record down its chain of gap h; the exchanges made. The record being
// inserted is held while each record it passes moves up one slot, and is
// written once, at its place: the same comparisons, with the same
// operands, and the same exchanges as swapping it down step by step.
// Where the rule decides every call, the record that a step dist slots on
// will insert, and the first it meets, are fetched ahead while that slot
// is below limit: the sort is then bound by memory, not by the
// comparisons. Where prefixes decide most calls, the fetches cost more
// than they save (the table itself stays in the caches).
template <class Compare>
static inline uint32_t insertslots(Compare compare, unsigned from, unsigned to, unsigned h,
                                   unsigned dist, unsigned limit) {
    recslot *table = rectable;
    uint32_t exchanges = 0;
    for (unsigned i = from; i < to; i++) {
        if (Compare::readsrecords && i + dist < limit) {
            __builtin_prefetch(table[i + dist].rec);
            __builtin_prefetch(table[i + dist - h].rec);
        }
        const recslot held = table[i];
        unsigned j = i;
        for (; j >= h; j -= h) {
            const recslot below = table[j - h];
            if (Compare::readsrecords && j >= 2 * h) __builtin_prefetch(table[j - 2 * h].rec);
            if (compare(below.prefix, below.rec, held.prefix, held.rec) <= 0) break;
            exchanges++;
            table[j] = below;
        }
        if (j != i) table[j] = held;
    }
    return exchanges;
}

template <class Compare> struct passjob {
    Compare compare;
    unsigned n, h;
    passplan plan;
};

// The counts and the progress of one part, each on a cache line of its own.
struct alignas(CACHELINE) partcounts {
    uint32_t compares, exchanges;
};
static partcounts counts[MAXTHREADS];
static partmark marks[MAXTHREADS];

// One part of a pass: the rows of its block of chains in order, as the
// single-thread pass takes them. It reads and writes no slot outside its
// chains, the record prefetches included: a block narrower than AHEAD
// fetches from the rows to come. A staggered part publishes the rows it
// has done and starts a row only once the part before it is STAGGER slots
// further on (or done).
template <class Compare> static void sortblock(unsigned part, void *arg) {
    const passjob<Compare> &job = *static_cast<const passjob<Compare> *>(arg);
    const unsigned n = job.n, h = job.h;
    const unsigned first = job.plan.bounds[part], last = job.plan.bounds[part + 1];
    const unsigned width = last - first, rows = (n + h - 1) / h;
    const bool wide = width > AHEAD;
    const unsigned dist = wide ? AHEAD : h * ((AHEAD + width - 1) / width);
    const bool staggered = job.plan.staggered;
    // A staggered part stays lagrows rows behind the part before it, and
    // publishes its own row every publishrows rows.
    const unsigned lagrows = (STAGGER + h - 1) / h;
    const unsigned publishrows = lagrows / 4 ? lagrows / 4 : 1;
    partmark *mine = &marks[part];
    const partmark *before = part > 0 ? &marks[part - 1] : nullptr;
    uint32_t beforedone = 0; // rows the part before is known to have done
    uint32_t comparesbefore = compares, exchanges = 0;
    for (unsigned r = 1; r < rows; r++) {
        if (staggered) {
            if (r % publishrows == 0) mine->at.store(r, std::memory_order_release);
            if (before && beforedone < r + lagrows && beforedone < rows) {
                awaitmark(*before, r + lagrows < rows ? r + lagrows : rows);
                beforedone = before->at.load(std::memory_order_acquire);
            }
        }
        unsigned row = r * h, end = row + last < n ? row + last : n;
        exchanges += insertslots(job.compare, row + first, end, h, dist, wide ? end : n);
    }
    if (staggered) mine->at.store(rows, std::memory_order_release);
    // The part's compares are handed back, so that the pass adds those of
    // every part to the calling thread's count, whichever thread ran it.
    counts[part] = {compares - comparesbefore, exchanges};
    compares = comparesbefore;
}

// The pass on several threads; every count ends as one thread makes it.
// The parts the calling thread ran itself.
template <class Compare>
static unsigned parallelpass(uint16_t n, unsigned h, Compare compare, const passplan &plan) {
    passjob<Compare> job{compare, n, h, plan};
    for (unsigned p = 0; p < plan.parts; p++) marks[p].at.store(0, std::memory_order_relaxed);
    unsigned callerparts = runparts(sortblock<Compare>, &job, plan.parts);
    for (unsigned p = 0; p < plan.parts; p++) {
        totals.exchanges += counts[p].exchanges;
        compares += counts[p].compares;
    }
    return callerparts;
}

// Kept out of line, so that the loop has the registers to itself.
template <class Compare>
[[gnu::noinline]] static void serialpass(uint16_t n, unsigned h, Compare compare) {
    totals.exchanges += insertslots(compare, h, n, h, AHEAD, n);
}

// The first gap of the sort of n slots: the first term of 1, 4, 13, 40,
// ... above n.
static unsigned firstgap(unsigned n) {
    unsigned h = 1;
    while (h <= n) h = 3 * h + 1;
    return h;
}

// Whether any pass of the sort of n slots is shared among threads.
static bool anyshared(unsigned n, bool costly, unsigned threads) {
    for (unsigned h = firstgap(n) / 3; h > 0; h /= 3)
        if (planpass(n, h, costly, threads).parts > 1) return true;
    return false;
}

template <class Compare> static void shellsortwith(uint16_t n, Compare compare, bool costly) {
    unsigned threads = batchthreads(n);
    if (threads > 1 && !anyshared(n, costly, threads)) threads = 1;
    unsigned h = firstgap(n);
    bool shared = false; // the last pass ran on several threads
    sharing seen = startsharing(threads);
    for (;;) {
        h /= 3;
        if (h == 0) break;
        passplan plan = planpass(n, h, costly, threads);
        if (plan.parts > 1) {
            unsigned callerparts = parallelpass(n, h, compare, plan);
            shared = true;
            if (!sharingpays(seen, plan.parts, callerparts)) threads = 1;
        } else {
            // The remaining passes are small-gapped: the workers may sleep.
            if (shared) restworkers();
            shared = false;
            serialpass(n, h, compare);
        }
        if (!progress(".")) dieheld();
    }
    if (shared) restworkers();
    endsharing(seen);
}

// The sort under plan, in its kind's fast form (the records of the table
// lie in record blocks), behind the prefixes where the plan has them; how
// costly the kind's compares are tells how the passes are shared.
void shellsort(uint16_t n, const compareplan &plan) {
    withkind(plan.kind, [n, &plan](auto entry) {
        entry.fast(plan, [n, &plan](auto form) {
            withshortcut(plan, form, [n](auto compare) {
                shellsortwith(n, compare, decltype(entry)::costly);
            });
        });
    });
}

// Without /V no count shows, and where the plan has a prefix the radix
// path may sort the batch: it shows the Shell sort's dots, one a pass.
static bool radixsorted(uint16_t n) {
    if (!prefixsorts()) return false;
    if (!radixsort(n, activeplan)) return false;
    for (unsigned h = firstgap(n) / 3; h > 0; h /= 3)
        if (!progress(".")) dieheld();
    return true;
}

bool prefixsorts() { return !sortopts.verbose && activeplan.prefixed; }

void startsort() {
    startthreadpolicy();
    startradix();
}

void sortbatch() {
    if (reccount == 0) return;
    int32_t t0 = clockms();
    if (!progress("Sorting...")) dieheld();
    if (!radixsorted(reccount)) shellsort(reccount, activeplan);
    if (!progress(" ")) dieheld();
    sorttime += clockms() - t0;
}

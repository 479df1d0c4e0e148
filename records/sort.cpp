#include "records/sort.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/progress.h"
#include "platform/heap.h"
#include "platform/threads.h"
#include "records/fastrules.h"
#include "records/input.h"

// The comparison is a template parameter so that the common rules are
// called directly in the inner loop; the steps are the same for all.
static constexpr unsigned AHEAD = 8;

// A pass with gap h is h separate insertion sorts, one per chain of slots
// c, c + h, c + 2h, ...; a pass with many chains is shared out among
// threads, each sorting a block of neighbouring chains with an equal share
// of the insertion steps, so that every chain sees the same steps in the
// same order as in one thread. Blocks are kept at least two cache lines
// of pointers wide, since threads writing the same lines of the table slow
// each other down (narrower blocks gained little here, and a pass with gap
// 4 has been seen to run slower on four threads than on one); and a part
// too small costs more to hand out than it saves. So the passes with gaps
// 13, 4 and 1 stay on one thread.
static constexpr unsigned MAXTHREADS = 8;
// The fuzz build lowers both (ZEPHRA_MINCHAINS, ZEPHRA_MINSTEPS), so that
// the small batches of its small table are shared out too.
#ifndef ZEPHRA_MINCHAINS
#define ZEPHRA_MINCHAINS 16
#endif
#ifndef ZEPHRA_MINSTEPS
#define ZEPHRA_MINSTEPS 512
#endif
static constexpr unsigned MINCHAINS = ZEPHRA_MINCHAINS; // two cache lines of pointers
static constexpr unsigned MINSTEPS = ZEPHRA_MINSTEPS;

static unsigned threadcap;   // threads a pass may use; 0 until first asked
static bool workersstarted;

// As many threads as the CPUs the process may use, at most MAXTHREADS;
// ZEPHRA_THREADS (a number from 1) asks for fewer.
static unsigned threadlimit() {
    unsigned n = MAXTHREADS;
    const char *v = std::getenv("ZEPHRA_THREADS");
    if (v && *v && std::strspn(v, "0123456789") == std::strlen(v)) {
        unsigned long k = std::strtoul(v, nullptr, 10);
        if (k >= 1 && k < n) n = unsigned(k);
    }
    if (n > 1 && cpucount() < n) n = cpucount();
    return n;
}

// The threads for a pass with gap h over n slots.
static unsigned passthreads(unsigned n, unsigned h) {
    if (threadcap == 0) threadcap = threadlimit();
    if (threadcap == 1 || h >= n) return 1;
    unsigned chains = h < n - h ? h : n - h; // chains with at least one step
    unsigned parts = chains / MINCHAINS;
    if ((n - h) / MINSTEPS < parts) parts = (n - h) / MINSTEPS;
    if (parts > threadcap) parts = threadcap;
    if (parts <= 1) return 1;
    if (!workersstarted) {
        workersstarted = true;
        threadcap = startworkers(threadcap);
        // Records the other threads have read are rewritten by the next
        // load: clearing their memory in one sweep first costs less.
        heapclearreused = threadcap > 1;
    }
    return parts < threadcap ? parts : threadcap;
}

// The first chain of the pass with gap h over n slots such that the
// chains before it hold at least s insertion steps. The first n % h
// chains have n / h steps each, the others one fewer.
static unsigned chainat(unsigned n, unsigned h, unsigned s) {
    unsigned q = n / h, r = n % h;
    if (s <= r * q) return (s + q - 1) / q;
    if (q == 1) return r;
    return r + (s - r * q + q - 2) / (q - 1);
}

template <class Compare> struct passjob {
    Compare compare;
    unsigned n, h;
    unsigned bounds[MAXTHREADS + 1]; // part p sorts chains bounds[p] to bounds[p + 1] - 1
};

// The counts of one part, each on a cache line of its own.
struct alignas(64) partcounts {
    uint32_t compares, exchanges;
};
static partcounts counts[MAXTHREADS];

// One part of a pass: the rows of its block of chains in order, as the
// single-thread pass takes them. It reads and writes no slot outside its
// chains, the record prefetches included.
template <class Compare> static void sortblock(unsigned part, void *arg) {
    const passjob<Compare> &job = *static_cast<const passjob<Compare> *>(arg);
    char **table = rectable;
    const unsigned n = job.n, first = job.bounds[part], last = job.bounds[part + 1];
    const int h = int(job.h);
    uint32_t before = compares, exchanges = 0;
    for (unsigned row = job.h; row < n; row += job.h) {
        unsigned end = row + last < n ? row + last : n;
        for (unsigned i = row + first; i < end; i++) {
            if (i + AHEAD < end) {
                __builtin_prefetch(table[i + AHEAD]);
                __builtin_prefetch(table[i + AHEAD - job.h]);
            }
            for (int j = int(i) - h; j >= 0; j -= h) {
                if (j >= h) __builtin_prefetch(table[j - h]);
                if (job.compare(table[j], table[j + h]) <= 0) break;
                exchanges++;
                std::swap(table[j], table[j + h]);
            }
        }
    }
    // The part's compares are handed back, so that the pass adds those of
    // every part to the calling thread's count, whichever thread ran it.
    counts[part] = {compares - before, exchanges};
    compares = before;
}

// The pass on several threads; every count ends as one thread makes it.
template <class Compare>
static void parallelpass(uint16_t n, unsigned h, Compare compare, unsigned parts) {
    passjob<Compare> job{compare, n, h, {}};
    unsigned steps = n - h;
    for (unsigned p = 0; p < parts; p++) job.bounds[p] = chainat(n, h, p * steps / parts);
    job.bounds[parts] = h;
    runparts(sortblock<Compare>, &job, parts);
    for (unsigned p = 0; p < parts; p++) {
        sortopts.exchanges += counts[p].exchanges;
        compares += counts[p].compares;
    }
}

// Kept out of line, so that the loop has the registers to itself.
template <class Compare>
[[gnu::noinline]] static void serialpass(uint16_t n, int h, Compare compare) {
    char **table = rectable;
    for (unsigned i = unsigned(h); i < n; i++) {
        // The records of the coming steps are fetched ahead: the sort
        // is bound by memory, not by the comparisons.
        if (i + AHEAD < n) {
            __builtin_prefetch(table[i + AHEAD]);
            __builtin_prefetch(table[i + AHEAD - unsigned(h)]);
        }
        for (int j = int(i) - h; j >= 0; j -= h) {
            if (j >= h) __builtin_prefetch(table[j - h]);
            if (compare(table[j], table[j + h]) <= 0) break;
            sortopts.exchanges++;
            std::swap(table[j], table[j + h]);
        }
    }
}

template <class Compare> static void shellsortwith(uint16_t n, Compare compare) {
    int h = 1;
    while (unsigned(h) <= n) h = 3 * h + 1;
    bool shared = false; // the last pass ran on several threads
    if (workersstarted) alertworkers();
    for (;;) {
        h /= 3;
        if (h == 0) break;
        unsigned parts = passthreads(n, unsigned(h));
        if (parts > 1) {
            parallelpass(n, unsigned(h), compare, parts);
            shared = true;
        } else {
            // The remaining passes are small-gapped: the workers may sleep.
            if (shared) restworkers();
            shared = false;
            serialpass(n, h, compare);
        }
        progress(".");
    }
    if (shared) restworkers();
}

// The records of the table lie in record blocks: the fast forms serve.
void shellsort(uint16_t n, comparefn compare) {
    withfast(compare, [n](auto form) { shellsortwith(n, form); });
}

void sortbatch() {
    if (reccount == 0) return;
    int32_t t0 = clockms();
    progress("Sorting...");
    activecompare = choosecompare();
    shellsort(reccount, activecompare);
    progress(" ");
    sorttime += clockms() - t0;
}

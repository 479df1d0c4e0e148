#include "records/sort.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/die.h"
#include "common/limits.h"
#include "common/progress.h"
#include "platform/heap.h"
#include "platform/threads.h"
#include "records/fastrules.h"
#include "records/input.h"
#include "records/radix.h"

// The comparison is a template parameter so that the common rules are
// called directly in the inner loop; the steps are the same for all.
static constexpr unsigned AHEAD = 8;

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
// - few chains (gaps 13 and 4) where a comparison is costly: blocks that take
//   the same rows one after the other, each STAGGER slots behind the one
//   before, so that they never write the same line at the same time.
// A part too small costs more to hand out than it saves; gap 1 has one
// chain, and cheap comparisons gain nothing from staggered blocks (what
// they save is lost in the next pass, whose records sit in other caches).
static constexpr unsigned MAXTHREADS = 8;
static constexpr unsigned LINESLOTS = CACHELINE / sizeof(recslot);
// MINCHAINS, MINSTEPS and STAGGER are build-size knobs (common/limits.h).

static unsigned threadcap;   // threads a sort may use; 0 until first asked
static unsigned threadsleft; // of those, threads left to other work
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

unsigned sortthreads() {
    if (threadcap == 0) threadcap = threadlimit();
    return threadcap;
}

void leavethreads(unsigned n) { threadsleft = n; }

void onethread() { threadcap = 1; }

// Start the workers for up to n threads; threadcap becomes the number
// that a sort may use from now on.
static void startsortworkers(unsigned n) {
    workersstarted = true;
    threadcap = startworkers(n);
    // Records the other threads have read are rewritten by the next
    // load: clearing their memory in one sweep first costs less.
    heapclearreused = threadcap > 1;
}

// Where the main thread has waited for a CPU a quarter of the time since
// the program started, and a quarter of a millisecond at least, other
// work has the CPUs, and more threads of the program's own only take them
// from each other.
static constexpr int64_t FIRSTWAIT = 250000; // ns

bool busysincestart() {
    int64_t waited = cpuwaitns();
    return waited > FIRSTWAIT && 4 * waited > int64_t(clockms()) * 1000000;
}

// The threads for the sort of a batch of n records. A full batch, which
// more input usually follows, starts the workers but is sorted on one
// thread: they take a millisecond or more to come the first time, and a
// sort of one batch is done sooner on one thread than they would start.
static unsigned batchthreads(unsigned n) {
    if (sortthreads() == 1) return 1;
    if (!workersstarted) {
        if (n == MAXRECS) startsortworkers(threadcap);
        return 1;
    }
    return threadcap > threadsleft ? threadcap - threadsleft : 1;
}

// How a pass is cut: part p sorts chains bounds[p] to bounds[p + 1] - 1.
struct passplan {
    unsigned parts;
    bool staggered;
    unsigned bounds[MAXTHREADS + 1];
};

// The first chain of the pass with gap h over n slots such that the
// chains before it hold at least s insertion steps. The first n % h
// chains have n / h steps each, the others one fewer.
static unsigned chainat(unsigned n, unsigned h, unsigned s) {
    unsigned q = n / h, r = n % h;
    if (s <= r * q) return (s + q - 1) / q;
    if (q == 1) return r;
    return r + (s - r * q + q - 2) / (q - 1);
}

// The cut of the pass with gap h over n slots for up to threads threads.
static passplan planpass(unsigned n, unsigned h, bool costly, unsigned threads) {
    passplan plan{1, false, {0, h}};
    if (threads == 1 || h >= n) return plan;
    unsigned steps = n - h, chains = h < steps ? h : steps;
    unsigned most = steps / MINSTEPS < threads ? steps / MINSTEPS : threads;
    unsigned lines = h % LINESLOTS == 0 ? chains / LINESLOTS : 0;
    unsigned parts;
    if (lines >= 2)
        parts = lines;
    else if (chains >= 2 * MINCHAINS)
        parts = chains / MINCHAINS;
    else if (costly && h > 1)
        parts = chains;
    else
        return plan;
    if (parts > most) parts = most;
    if (parts <= 1) return plan;
    // With at least 2 * STAGGER steps a part, the last part starts less
    // than half the pass late.
    static_assert(MINSTEPS >= 2 * STAGGER);
    plan.staggered = lines < 2 && chains < 2 * MINCHAINS;
    plan.parts = parts;
    for (unsigned p = 1; p < parts; p++)
        plan.bounds[p] = lines >= 2 ? LINESLOTS * (p * lines / parts) : chainat(n, h, p * steps / parts);
    plan.bounds[parts] = h;
    return plan;
}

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
        sortopts.exchanges += counts[p].exchanges;
        compares += counts[p].compares;
    }
    return callerparts;
}

// Kept out of line, so that the loop has the registers to itself.
template <class Compare>
[[gnu::noinline]] static void serialpass(uint16_t n, unsigned h, Compare compare) {
    sortopts.exchanges += insertslots(compare, h, n, h, AHEAD, n);
}

// The parts of a sort's shared passes, and those the calling thread ran
// itself, from its second shared pass on (in the first the workers are
// still waking).
struct shares {
    unsigned passes, parts, callerparts;
};

// Workers that have CPUs to run on take nearly all the parts that the
// calling thread does not reach first, beyond its one part of each pass.
// When they have taken less than a quarter of at least four such parts,
// the threads did not pay. A sleeping worker is sometimes woken too late
// for a whole sort even on an idle machine; when it happens in two sorts
// running, the CPUs are busy with other work: the second goes on on one
// thread, and so do the sorts that follow.
static bool threadspay(const shares &s) {
    unsigned extra = s.parts - s.passes;
    return extra < 4 || 4 * (s.parts - s.callerparts) >= extra;
}
static bool lastunpaid; // the workers did not pay in the last shared sort

// Where the platform tells, a surer sign: a calling thread that has waited
// for a CPU a quarter of the time since its sort began, and a millisecond
// at least (a single wait of that size happens on a quiet machine too),
// shares the CPUs with other work, and a sort on several threads then
// takes several times as long as on one. It is looked at after a shared
// pass, at most every LOOKEVERY, since a look costs some microseconds.
static constexpr auto LOOKEVERY = std::chrono::microseconds(500);
static constexpr int64_t LEASTWAIT = 1000000; // ns

struct cpuwatch {
    int64_t waited; // the calling thread's waits when its sort began (ns)
    std::chrono::steady_clock::time_point began, looked;
};

static cpuwatch startwatch() {
    auto now = std::chrono::steady_clock::now();
    return {cpuwaitns(), now, now};
}

static bool cpusbusy(cpuwatch &watch) {
    if (watch.waited < 0) return false;
    auto now = std::chrono::steady_clock::now();
    if (now - watch.looked < LOOKEVERY) return false;
    watch.looked = now;
    int64_t waited = cpuwaitns();
    auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(now - watch.began);
    waited -= watch.waited;
    return waited > LEASTWAIT && 4 * waited > since.count();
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
    bool waking = true;  // no pass has been shared yet
    shares tally{0, 0, 0};
    bool paid = true;
    cpuwatch watch{-1, {}, {}};
    if (threads > 1) {
        alertworkers();
        watch = startwatch();
    }
    for (;;) {
        h /= 3;
        if (h == 0) break;
        passplan plan = planpass(n, h, costly, threads);
        if (plan.parts > 1) {
            unsigned callerparts = parallelpass(n, h, compare, plan);
            shared = true;
            if (!waking) {
                tally.passes++;
                tally.parts += plan.parts;
                tally.callerparts += callerparts;
            }
            waking = false;
            paid = threadspay(tally);
            if ((!paid && lastunpaid) || cpusbusy(watch)) threads = threadcap = 1;
        } else {
            // The remaining passes are small-gapped: the workers may sleep.
            if (shared) restworkers();
            shared = false;
            serialpass(n, h, compare);
        }
        if (!progress(".")) dieheld();
    }
    if (shared) restworkers();
    if (tally.passes) lastunpaid = !paid;
}

// Field, column and binary keys: comparisons costly enough that a pass
// with few chains is worth sharing.
static bool costlykeys(keykind kind) {
    return kind == keykind::column || kind == keykind::field || kind == keykind::block;
}

// The sort under plan; the records of the table lie in record blocks, so
// the fast forms serve.
static void sortplanned(uint16_t n, const compareplan &plan) {
    bool costly = costlykeys(plan.kind);
    withfast(plan, [n, costly, &plan](auto form) {
        withshortcut(plan, form, [n, costly](auto compare) { shellsortwith(n, compare, costly); });
    });
}

// A rule other than the plan's own (a test's) is called through its
// pointer, without the prefixes.
void shellsort(uint16_t n, comparefn compare) {
    sortplanned(n, compare == activeplan.rule ? activeplan : calledplan(compare));
}

// Without /V no count shows, and where the plan has a prefix the radix
// path may sort the batch: it shows the Shell sort's dots, one a pass.
static bool radixsorted(uint16_t n) {
    if (sortopts.verbose || !activeplan.prefixed || activecompare != activeplan.rule) return false;
    if (!radixsort(n, activeplan)) return false;
    for (unsigned h = firstgap(n) / 3; h > 0; h /= 3)
        if (!progress(".")) dieheld();
    return true;
}

void startsort() {
    threadcap = 0;
    threadsleft = 0;
    workersstarted = false;
    lastunpaid = false;
}

void sortbatch() {
    if (reccount == 0) return;
    int32_t t0 = clockms();
    if (!progress("Sorting...")) dieheld();
    activecompare = choosecompare();
    if (!radixsorted(reccount)) shellsort(reccount, activecompare);
    if (!progress(" ")) dieheld();
    sorttime += clockms() - t0;
}

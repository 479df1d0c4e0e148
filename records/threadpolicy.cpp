#include "records/threadpolicy.h"

#include <cstdlib>
#include <cstring>

#include "common/settings.h"
#include "platform/heap.h"
#include "platform/process.h"
#include "platform/threads.h"
#include "records/prefix.h"
#include "report/clock.h"

static constexpr unsigned LINESLOTS = CACHELINE / sizeof(recslot);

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

// Records that other threads have read are rewritten by the next load:
// clearing their memory in one sweep first costs less. Until a sort may
// run on several threads no other thread has read them, and on CPUs busy
// with other work none does, so the heap clears nothing before then.
static void sharerecords() {
    if (workersstarted && threadcap > threadsleft + 1) heapclearreused = true;
}

// The pipeline calls it only while its side thread is idle, which is when
// the heap's setting may change.
void leavethreads(unsigned n) {
    threadsleft = n;
    sharerecords();
}

void onethread() { threadcap = 1; }

// Start the workers for up to n threads; threadcap becomes the number
// that a sort may use from now on.
static void startsortworkers(unsigned n) {
    workersstarted = true;
    threadcap = startworkers(n);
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

// A full batch, which more input usually follows, starts the workers but
// is sorted on one thread: they take a millisecond or more to come the
// first time, and a sort of one batch is done sooner on one thread than
// they would start.
unsigned batchthreads(unsigned n) {
    if (sortthreads() == 1) return 1;
    if (!workersstarted) {
        if (n == MAXRECS) startsortworkers(threadcap);
        return 1;
    }
    // Beside the pipeline, leavethreads has seen to the heap.
    if (threadsleft == 0) sharerecords();
    return threadcap > threadsleft ? threadcap - threadsleft : 1;
}

// The threads that the CPUs have room for beside what runs now, the
// calling one among them, at most threadcap. Every other thread that
// runs on the machine is taken to run on this process's CPUs: sorts held
// to a few CPUs of a larger machine are just where they do (measured:
// four sorts on four of fifteen CPUs, each taking its share of the
// running threads, 1.08 times as long as on one thread each). More
// threads would only take CPUs from the main thread and from other
// programs, and their start and end cost more under that load.
static unsigned roomforthreads() {
    unsigned running;
    if (!machineload(&running)) return threadcap;
    unsigned mine = cpucount();
    unsigned room = running < mine ? mine - running + 1 : 1;
    return room < threadcap ? room : threadcap;
}

// Under an address-space or data limit no worker is started for the
// merge: their stacks would take room that the loads have on one thread.
unsigned mergethreads() {
    if (sortthreads() == 1 || (!workersstarted && memorycapped())) return 1;
    if (busysincestart()) {
        onethread();
        return 1;
    }
    unsigned room = roomforthreads();
    if (room < 2) return 1;
    if (!workersstarted) startsortworkers(threadcap);
    return room < threadcap ? room : threadcap;
}

void readyworkers() {
    if (sortthreads() > 2 && !workersstarted && !memorycapped() && !busysincestart() && roomforthreads() > 2)
        startsortworkers(threadcap);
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

passplan planpass(unsigned n, unsigned h, bool costly, unsigned threads) {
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

void startthreadpolicy() {
    threadcap = 0;
    threadsleft = 0;
    workersstarted = false;
    lastunpaid = false;
}

// Where the platform tells, a surer sign: a calling thread that has waited
// for a CPU a quarter of the time since its sort began, and a millisecond
// at least (a single wait of that size happens on a quiet machine too),
// shares the CPUs with other work, and a sort on several threads then
// takes several times as long as on one. It is looked at after a shared
// pass, at most every LOOKEVERY, since a look costs some microseconds.
static constexpr auto LOOKEVERY = std::chrono::microseconds(500);
static constexpr int64_t LEASTWAIT = 1000000; // ns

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

sharing startsharing(unsigned threads) {
    sharing s{{0, 0, 0}, true, true, {-1, {}, {}}};
    if (threads > 1) {
        alertworkers();
        s.watch = startwatch();
    }
    return s;
}

bool sharingpays(sharing &s, unsigned parts, unsigned callerparts) {
    if (!s.waking) {
        s.tally.passes++;
        s.tally.parts += parts;
        s.tally.callerparts += callerparts;
    }
    s.waking = false;
    s.paid = threadspay(s.tally);
    if ((!s.paid && lastunpaid) || cpusbusy(s.watch)) {
        threadcap = 1;
        return false;
    }
    return true;
}

void endsharing(const sharing &s) {
    if (s.tally.passes) lastunpaid = !s.paid;
}

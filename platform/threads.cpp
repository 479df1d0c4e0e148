// The worker threads as every platform has them: the job word, the parts
// and their claims, and the waits. Starting a thread on a CPU and the
// CPUs themselves come from the platform (platform/threadsraw.h).
#include "platform/threads.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "platform/process.h"
#include "platform/threadsraw.h"

// The workers wait for a change of the job word: the job's number and
// whether they are to work (or to wait busily for a job soon) or to sleep.
static constexpr uint32_t BUSY = 1;
static std::atomic<uint32_t> jobword;
// The parts of the current job as they are taken: the job's number, its
// count of parts and the next part to take, so that a part is taken once,
// by whichever thread is free first, and only while its job is current.
static std::atomic<uint64_t> claims;
// Parts of the current job that are done.
static std::atomic<uint32_t> done;
// The job; written before its parts are open to claims and not again
// before they are all done.
static partfn jobfn;
static void *jobarg;
static uint32_t jobs; // jobs published so far

static unsigned threads = 1;
static bool started;
static bool alive;  // workers run, in a job or asleep (parked between runs)
// Set once, before the job word changes for the last time: the workers
// return instead of waiting for another job.
static std::atomic<bool> ending;
static thread_local bool onworker;
static long startpid; // a child of a fork has none of the workers

// A wait for the next job or for the last part takes from some to some
// hundred microseconds, a wake from sleep ten microseconds to several
// milliseconds (a virtual machine's idle CPU wakes late): wait busily for
// a while first, then sleep. The busy wait is short: where other work
// wants the CPUs, a thread that waits busily takes a CPU from the thread
// it waits for (a millisecond cost sorts on a busy machine a tenth of
// their time, and gained nothing on a quiet one). The sort tells the
// workers when no job follows soon, so they do not wait busily between
// sorts.
static constexpr auto SPINTIME = std::chrono::microseconds(200);

static void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Wait until a differs from old, busily until the time until; its new
// value.
static uint32_t awaitchange(std::atomic<uint32_t> &a, uint32_t old,
                            std::chrono::steady_clock::time_point until) {
    for (unsigned i = 1;; i++) {
        uint32_t v = a.load(std::memory_order_acquire);
        if (v != old) return v;
        if (i % 64 == 0 && std::chrono::steady_clock::now() > until) break;
        relax();
    }
    for (;;) {
        sleepon(a, old);
        uint32_t v = a.load(std::memory_order_acquire);
        if (v != old) return v;
    }
}

// Take and run parts of the current job until none is left; the number
// taken.
static unsigned takeparts() {
    unsigned taken = 0;
    uint64_t c = claims.load(std::memory_order_acquire);
    for (;;) {
        uint32_t next = uint32_t(c & 0xFFFF), parts = uint32_t(c >> 16 & 0xFFFF);
        if (next >= parts) return taken;
        if (!claims.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel)) continue;
        jobfn(next, jobarg);
        taken++;
        if (done.fetch_add(1, std::memory_order_acq_rel) + 1 == parts) wake(done);
        c = claims.load(std::memory_order_acquire);
    }
}

// The first worker makes the others, so that the thread starting them
// pays for one thread only.
static unsigned workerstomake; // workers 1 to workerstomake - 1
static uint32_t startword;     // the job word when they were started

static void runsideline();
static void endjobworkers();

void runworker(unsigned k) {
    onworker = true;
    if (k == SIDEWORKER) return runsideline();
    if (k == 1)
        for (unsigned j = 2; j < workerstomake && startthread(j); j++) {
        }
    uint32_t seen = startword;
    for (;;) {
        auto until = std::chrono::steady_clock::now();
        if (seen & BUSY) until += SPINTIME;
        seen = awaitchange(jobword, seen, until);
        // Each worker that sees a new job wakes two more, so that the
        // wakes, which cost the thread making them some microseconds,
        // spread as a tree.
        wake(jobword);
        wake(jobword);
        if (ending.load(std::memory_order_acquire)) return;
        if (seen & BUSY) takeparts();
    }
}

unsigned startworkers(unsigned n) {
    if (started) return threads;
    started = true;
    if (n < 2) return threads;
    if (n > SIDEWORKER) n = SIDEWORKER;
    if (alive && n == workerstomake) {
        threads = n;
        return threads;
    }
    endjobworkers();
    started = true;
    workerstomake = n;
    startword = jobword.load(std::memory_order_relaxed);
    if (startthread(1)) {
        threads = n;
        alive = true;
        startpid = processid();
    }
    return threads;
}

static void publish(bool busy) {
    jobs++;
    jobword.store(jobs << 1 | (busy ? BUSY : 0), std::memory_order_release);
    wake(jobword);
}

static void openjob(partfn job, void *arg, unsigned parts) {
    jobfn = job;
    jobarg = arg;
    done.store(0, std::memory_order_relaxed);
    claims.store(uint64_t(jobs + 1) << 32 | uint64_t(parts) << 16, std::memory_order_release);
    publish(true);
}

static void awaitjob(unsigned parts) {
    auto until = std::chrono::steady_clock::now() + SPINTIME;
    for (uint32_t d; (d = done.load(std::memory_order_acquire)) != parts;)
        awaitchange(done, d, until);
}

unsigned runparts(partfn job, void *arg, unsigned parts) {
    if (threads == 1 || parts <= 1) {
        for (unsigned p = 0; p < parts; p++) job(p, arg);
        return parts;
    }
    openjob(job, arg, parts);
    unsigned taken = takeparts();
    awaitjob(parts);
    return taken;
}

static unsigned handed; // parts handed out and not yet finished

bool handparts(partfn job, void *arg, unsigned parts) {
    if (threads == 1 || parts == 0) return false;
    handed = parts;
    openjob(job, arg, parts);
    return true;
}

void finishparts() {
    if (handed == 0) return;
    takeparts();
    awaitjob(handed);
    handed = 0;
}

void alertworkers() {
    if (threads > 1) publish(true);
}

void restworkers() {
    if (threads > 1) publish(false);
}

// A part waits for the one before it, which runs on another thread at the
// same time: the wait is short unless that thread lost its CPU.
void awaitmark(const partmark &mark, uint32_t least) {
    for (unsigned i = 0; mark.at.load(std::memory_order_acquire) < least; i++) {
        if (i < 1024)
            relax();
        else
            std::this_thread::yield();
    }
}

// The side thread: the tasks handed to it (sidetasks) and done (sidedone),
// counted; a task is handed only once the one before is done. Its waits
// are short before it sleeps: the task and the wait for it come about
// once a batch, and a busy wait that outlasts that only takes a CPU from
// the thread it waits for.
static std::atomic<uint32_t> sidetasks, sidedone;
static void (*sidetask)(void *);
static void *sidearg;
static bool sidestarted;
static int sidepid; // the process that started it: a child of a fork has none
static std::atomic<bool> sideending;
static constexpr auto SIDESPIN = std::chrono::microseconds(50);

static void runsideline() {
    for (uint32_t seen = 0;;) {
        seen = awaitchange(sidetasks, seen, std::chrono::steady_clock::now() + SIDESPIN);
        if (sideending.load(std::memory_order_acquire)) return;
        sidetask(sidearg);
        sidedone.store(seen, std::memory_order_release);
        wake(sidedone);
    }
}

bool startside() {
    if (sidestarted) return true;
    if (!startthread(SIDEWORKER)) return false;
    sidestarted = true;
    sidepid = processid();
    return true;
}

void runside(void (*task)(void *), void *arg) {
    sidetask = task;
    sidearg = arg;
    sidetasks.store(sidetasks.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    wake(sidetasks);
}

void awaitside() {
    uint32_t want = sidetasks.load(std::memory_order_relaxed);
    auto until = std::chrono::steady_clock::now() + SIDESPIN;
    for (uint32_t d; (d = sidedone.load(std::memory_order_acquire)) != want;)
        awaitchange(sidedone, d, until);
}

// The side thread is idle. Its counts start again from 0 once it is gone,
// for a side thread started anew by a later run in this process.
static void endside() {
    if (!sidestarted) return;
    sidestarted = false;
    if (processid() != sidepid) return;
    sideending.store(true, std::memory_order_release);
    sidetasks.fetch_add(1, std::memory_order_release);
    wake(sidetasks);
    awaitthread(SIDEWORKER);
    sideending.store(false, std::memory_order_relaxed);
    sidetasks.store(0, std::memory_order_relaxed);
    sidedone.store(0, std::memory_order_relaxed);
}

// The workers are idle: jobs are run by the thread that started them,
// which is here. Worker 1 ends only once it has started the others. A
// child of a fork has no workers to end.
static void endjobworkers() {
    if (alive && processid() == startpid) {
        ending.store(true, std::memory_order_release);
        publish(false);
        // A wake may reach as few as one sleeper: one for each, so that
        // none sleeps on.
        for (unsigned k = 1; k < workerstomake; k++) wake(jobword);
        for (unsigned k = 1; k < workerstomake; k++) awaitthread(k);
    }
    threads = 1;
    started = false;
    alive = false;
    ending.store(false, std::memory_order_relaxed);
}

void endworkers() {
    if (onworker) return;
    endside();
    endjobworkers();
}

void parkworkers() {
    if (onworker) return;
    if (threads > 1) restworkers();
    threads = 1;
    started = false;
}

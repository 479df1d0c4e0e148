// Worker threads on POSIX: the CPU set of the process from the scheduler,
// threads made with pthreads, every signal blocked, waits on an atomic
// word with Linux's futex, and a thread's waits for a CPU from Linux's
// /proc.
#include "platform/threads.h"
#include "platform/threadsraw.h"

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

static cpu_set_t processcpus;
static unsigned processcpucount;

static void readcpus() {
    if (processcpucount) return;
    CPU_ZERO(&processcpus);
    if (sched_getaffinity(0, sizeof processcpus, &processcpus) == 0)
        processcpucount = unsigned(CPU_COUNT(&processcpus));
    if (processcpucount == 0) processcpucount = 1;
}

unsigned cpucount() {
    readcpus();
    return processcpucount;
}

// Linux keeps it as the second figure of the thread's schedstat file.
int64_t cpuwaitns() { return schedstatwaitns("/proc/thread-self/schedstat"); }

// Whatever is mounted at the name, the open does not wait (a FIFO without
// a writer), and only a regular file, as /proc's are, is read.
int64_t schedstatwaitns(const char *path) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    char text[96];
    ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) return -1;
    text[got] = '\0';
    unsigned long long ran = 0, waited = 0;
    if (std::sscanf(text, "%llu %llu", &ran, &waited) != 2) return -1;
    return int64_t(waited);
}

// A futex of Linux's own, called directly: the C++ library's wait on an
// atomic word is the same call, but it throws on an error of the call,
// and the program throws nothing. An error, a signal or a word that no
// longer holds old all return early.
static uint32_t *futexword(std::atomic<uint32_t> &word) { return reinterpret_cast<uint32_t *>(&word); }

void sleepon(std::atomic<uint32_t> &word, uint32_t old) {
    syscall(SYS_futex, futexword(word), FUTEX_WAIT_PRIVATE, old, nullptr, nullptr, 0);
}

void wake(std::atomic<uint32_t> &word) {
    syscall(SYS_futex, futexword(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

static pthread_t workerid[MAXWORKERS];
static bool workermade[MAXWORKERS];

static void *entry(void *arg) {
    runworker(unsigned(uintptr_t(arg)));
    return nullptr;
}

// It inherits the blocked signals, so signal handlers run on the thread
// that started the workers.
bool startthread(unsigned k) {
    if (k == 0 || k >= MAXWORKERS) return false;
    sigset_t all, kept;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &kept);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    bool made =
        pthread_create(&workerid[k], &attr, entry, reinterpret_cast<void *>(uintptr_t(k))) == 0;
    pthread_attr_destroy(&attr);
    pthread_sigmask(SIG_SETMASK, &kept, nullptr);
    workermade[k] = made;
    return made;
}

void awaitthread(unsigned k) {
    if (k == 0 || k >= MAXWORKERS || !workermade[k]) return;
    pthread_join(workerid[k], nullptr);
    workermade[k] = false;
}

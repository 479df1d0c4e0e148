// Worker threads on Linux: the CPU set of the process from the scheduler,
// waits on an atomic word with Linux's futex, and a thread's waits for a
// CPU from Linux's /proc. The threads themselves are POSIX's
// (threads_posix.cpp).
#include "platform/threads.h"
#include "platform/threadsraw.h"

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <linux/futex.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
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

int64_t threadcpuns() {
    timespec t;
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return -1;
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Linux keeps it as the second figure of the thread's schedstat file.
int64_t cpuwaitns() { return schedstatwaitns("/proc/thread-self/schedstat"); }

// The fourth figure of /proc/loadavg: those that run now, of all.
bool machineload(unsigned *running) {
    int fd = open("/proc/loadavg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    char text[128];
    ssize_t got = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? read(fd, text, sizeof text - 1) : -1;
    close(fd);
    if (got <= 0) return false;
    text[got] = '\0';
    double one, five, fifteen;
    unsigned now = 0, all = 0;
    if (std::sscanf(text, "%lf %lf %lf %u/%u", &one, &five, &fifteen, &now, &all) != 5) return false;
    *running = now;
    return true;
}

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

#include "platform/process.h"

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "common/die.h"
#include "common/messages.h"

int64_t monotonicms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

long processid() { return long(getpid()); }

// The root directory is there on every system, a root of a chroot that
// holds nothing else included (no /dev/null); opened read-only, it takes
// every write as an error, which the program's messages and progress
// never stop for. A stream that cannot be filled at all would leave its
// place to the output file: the program does not start.
void guardstdfds() {
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1) continue;
        int nfd = open("/", O_RDONLY | O_DIRECTORY);
        if (nfd < 0) die(5, MSGNOSTDSTREAM, PREFIX);
        if (nfd != fd) {
            dup2(nfd, fd);
            close(nfd);
        }
    }
}

// Once a process: a run after the first finds the stream closed already.
void closestdin() {
    static bool closed;
    if (!closed) std::fclose(stdin);
    closed = true;
}

bool memorycapped() {
    struct rlimit as, data;
    if (getrlimit(RLIMIT_AS, &as) != 0 || getrlimit(RLIMIT_DATA, &data) != 0) return true;
    return as.rlim_cur != RLIM_INFINITY || data.rlim_cur != RLIM_INFINITY;
}

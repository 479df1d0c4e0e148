#include "platform/process.h"

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

int64_t monotonicms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

long processid() { return long(getpid()); }

void guardstdfds() {
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1) continue;
        int nfd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (nfd >= 0 && nfd != fd) {
            dup2(nfd, fd);
            close(nfd);
        }
    }
}

void closestdin() { std::fclose(stdin); }

// The process on Windows: the performance counter as the clock, the
// Windows process id, and the standard streams of the C library.
#include "platform/process.h"

#include <windows.h>
#include <cstdio>
#include <fcntl.h>
#include <io.h>

// The tick count is only as fine as the scheduler's tick (about 16 ms);
// the performance counter is as fine as a millisecond needs.
int64_t monotonicms() {
    static LARGE_INTEGER frequency;
    if (!frequency.QuadPart) QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    int64_t f = frequency.QuadPart;
    return now.QuadPart / f * 1000 + now.QuadPart % f * 1000 / f;
}

long processid() { return long(GetCurrentProcessId()); }

// A standard stream without a handle (a program started without one) gets
// the null device, so that no file the program opens takes its place.
void guardstdfds() {
    for (int fd = 0; fd <= 2; fd++) {
        intptr_t h = _get_osfhandle(fd);
        if (h != -1 && h != -2) continue;
        int nfd = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
        if (nfd >= 0 && nfd != fd) {
            _dup2(nfd, fd);
            _close(nfd);
        }
    }
}

// Once a process: a run after the first finds the stream closed already.
void closestdin() {
    static bool closed;
    if (!closed) std::fclose(stdin);
    closed = true;
}

bool memorycapped() { return false; }

#include "platform/files.h"
#include "platform/files_posix.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Only what this user may replace is removed: in a shared directory the
// sort must not delete another user's file, even when run as root.
static bool clearname(const char *path) {
    struct stat st;
    if (lstat(path, &st) != 0) return errno == ENOENT;
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return false;
    if (st.st_uid != geteuid()) return false;
    return unlink(path) == 0 || errno == ENOENT;
}

const char DIRSEP = '/';
const bool CASEBLIND = false;

// Whether the name is, now, the very file open at fd.
static bool namesfile(const char *path, int fd) {
    struct stat named, open;
    return fd >= 0 && fstat(fd, &open) == 0 && lstat(path, &named) == 0 &&
           named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

unsigned createpause = 0;

static void waitms(unsigned ms) {
    timespec wait = {time_t(ms / 1000), long(ms % 1000) * 1000000};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

// Another sort with this process id (process 1 of a container that shares
// the directory) may clear the name and create its own file there between
// this one's clearing and its creation: the name is cleared and the file
// created again, up to CREATETRIES times in all.
static constexpr int CREATETRIES = 8;

static int createnew(const char *path) {
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < CREATETRIES; tries++) {
        if (!clearname(path)) return -1;
        if (createpause) waitms(createpause);
        fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return -1;
    }
    return fd;
}

// The file is created and *kept set with the interrupt signals held, so
// that the interrupt's cleanup never meets a work file it has no
// descriptor of.
int createworkfile(const char *path, int *kept) {
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    int fd = -1;
    *kept = createnew(path);
    if (*kept >= 0) {
        fd = fcntl(*kept, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) {
            deleteworkfile(path, *kept);
            close(*kept);
            *kept = -1;
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return fd;
}

void closekept(int kept) { close(kept); }

int keepanother(int kept) { return fcntl(kept, F_DUPFD_CLOEXEC, 0); }

bool rewindfile(int fd) { return lseek(fd, 0, SEEK_SET) == 0; }

// Between the comparison and the unlink another process could still swap
// the name; POSIX has no unlink of an open file itself. The window is that
// of two system calls, where before it was the whole sort.
void deleteworkfile(const char *path, int kept) {
    if (namesfile(path, kept)) unlink(path);
}

long readat(int kept, void *buf, size_t len, uint64_t offset) {
    for (;;) {
        ssize_t r = pread(kept, buf, len, off_t(offset));
        if (r >= 0 || errno != EINTR) return long(r);
    }
}

bool filesize(int fd, uint64_t *size) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    *size = uint64_t(st.st_size);
    return true;
}

bool samefile(int fd, const char *path) {
    struct stat a, b;
    if (fstat(fd, &a) != 0 || stat(path, &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool isstdfile(const char *path) {
    struct stat named, open;
    if (stat(path, &named) != 0 || !S_ISREG(named.st_mode)) return false;
    for (int fd = 1; fd <= 2; fd++)
        if (fstat(fd, &open) == 0 && open.st_dev == named.st_dev && open.st_ino == named.st_ino)
            return true;
    return false;
}

#include "platform/files.h"

#include <cerrno>
#include <csignal>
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

// The file is created and *kept set with the interrupt signals held, so
// that the interrupt's cleanup never meets a work file it has no
// descriptor of.
int createworkfile(const char *path, int *kept) {
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    *kept = -1;
    int fd = -1;
    if (clearname(path))
        *kept = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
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

bool rewindfile(int fd) { return lseek(fd, 0, SEEK_SET) == 0; }

// Between the comparison and the unlink another process could still swap
// the name; POSIX has no unlink of an open file itself. The window is that
// of two system calls, where before it was the whole sort.
void deleteworkfile(const char *path, int kept) {
    if (namesfile(path, kept)) unlink(path);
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

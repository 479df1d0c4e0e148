#include "platform/files.h"

#include <cerrno>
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

int createworkfile(const char *path) {
    if (!clearname(path)) return -1;
    return open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// Opened without blocking, so that a FIFO does not wait for a writer; a
// regular file then reads as usual.
int openworkfile(const char *path) {
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, 0) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void deletefile(const char *name) { unlink(name); }

bool fileidentity(int fd, fileid *id) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    id->volume = uint64_t(st.st_dev);
    id->index = uint64_t(st.st_ino);
    return true;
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

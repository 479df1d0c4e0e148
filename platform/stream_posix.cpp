// Streams on POSIX: raw reads and writes on descriptors, and the text rules
// of a system whose text streams pass bytes unchanged, where the input's
// first line end tells a DOS text file from any other.
#include "platform/streamraw.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static constexpr unsigned char CTRLZ = 0x1A;

int rawopen(const char *path, bool writing) {
    int fd = writing ? open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666)
                     : open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    // A directory opens for reading here, but it is no file to read.
    struct stat st;
    if (!writing && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

bool rawempty(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) return true;
    for (;;) {
        if (ftruncate(fd, 0) == 0) return true;
        if (errno != EINTR) return false;
    }
}

long rawread(int fd, void *buf, size_t n) {
    for (;;) {
        ssize_t r = read(fd, buf, n);
        if (r >= 0 || errno != EINTR) return long(r);
    }
}

long rawwrite(int fd, const void *buf, size_t n) {
    for (;;) {
        ssize_t w = write(fd, buf, n);
        if (w >= 0 || errno != EINTR) return long(w);
    }
}

bool rawclose(int fd) { return close(fd) == 0; }

// Work files and binary streams pass bytes unchanged; a text output gets
// its kind from the input (settextkind), a text input decides its own.
void textstart(zstream *s) {
    bool decides = !s->writing && !s->binary && !s->workfile;
    s->ends = decides ? lineends::undecided : lineends::lf;
}

// Text input that is not a work file follows the end-of-file mark rule.
static bool textinput(const zstream *s) { return !s->writing && !s->binary && !s->workfile; }

// Decide the input's kind once, from its first line end.
static void decidekind(zstream *s) {
    const void *nl = std::memchr(s->buf + s->pos, '\n', s->end - s->pos);
    if (!nl && !s->atend && s->end < s->cap) return;
    auto at = static_cast<const unsigned char *>(nl);
    bool crlf = at && at > s->buf + s->pos && at[-1] == '\r';
    s->ends = crlf ? lineends::crlf : lineends::lf;
}

// The Ctrl-Z rule, when the file has just ended: a Ctrl-Z that is its
// very last byte is an end-of-file mark, not data.
static void dropendmark(zstream *s) {
    if (textinput(s) && s->end > s->pos && s->buf[s->end - 1] == CTRLZ) s->end--;
}

// The Ctrl-Z rule, while the file goes on: a Ctrl-Z at the end of what is
// buffered is held back until it is known whether the file ends with it.
static void holdendmark(zstream *s) {
    s->lim = s->end;
    if (!s->atend && textinput(s) && s->end > s->pos && s->buf[s->end - 1] == CTRLZ) s->lim--;
}

void textarrived(zstream *s, size_t, bool ended) {
    if (ended) dropendmark(s);
    if (s->ends == lineends::undecided) decidekind(s);
    holdendmark(s);
}

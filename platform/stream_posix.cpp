#include "platform/stream.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"

static constexpr size_t INPUTBUF = 256 * 1024;
static constexpr size_t OTHERBUF = 64 * 1024;
static constexpr size_t TRACKMAX = 4096;
static constexpr unsigned char CTRLZ = 0x1A;
static constexpr int MAXSTREAMS = 32;

static zstream *openstreams[MAXSTREAMS];

static void registerstream(zstream *s) {
    for (auto &slot : openstreams)
        if (!slot) {
            slot = s;
            return;
        }
}

static void unregisterstream(zstream *s) {
    for (auto &slot : openstreams)
        if (slot == s) slot = nullptr;
}

static zstream *makestream(int fd, bool writing, bool binary, bool own, const char *name) {
    auto *s = static_cast<zstream *>(std::calloc(1, sizeof(zstream)));
    if (!s) {
        close(fd);
        return nullptr;
    }
    s->fd = fd;
    s->name = name;
    s->writing = writing;
    s->binary = binary;
    s->own = own;
    s->kindknown = writing || binary || own;
    s->cap = (!writing && !own) ? INPUTBUF : OTHERBUF;
    s->buf = static_cast<unsigned char *>(std::malloc(s->cap));
    if (writing && binary) {
        s->tracknum = static_cast<uint16_t *>(std::malloc(TRACKMAX * sizeof(uint16_t)));
        s->trackend = static_cast<uint32_t *>(std::malloc(TRACKMAX * sizeof(uint32_t)));
    }
    if (!s->buf || (writing && binary && (!s->tracknum || !s->trackend))) {
        std::free(s->buf);
        std::free(s->tracknum);
        std::free(s->trackend);
        std::free(s);
        close(fd);
        return nullptr;
    }
    registerstream(s);
    return s;
}

static bool parsemode(const char *mode, bool *writing, bool *binary) {
    if (mode[0] != 'r' && mode[0] != 'w') return false;
    *writing = mode[0] == 'w';
    *binary = std::strchr(mode, 'b') != nullptr;
    return true;
}

zstream *sopen(const char *path, const char *mode, const char *name) {
    bool writing, binary;
    if (!parsemode(mode, &writing, &binary)) return nullptr;
    int fd = writing ? open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)
                     : open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    // A directory opens for reading here, but it is no file to read.
    struct stat st;
    if (!writing && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    return makestream(fd, writing, binary, false, name);
}

zstream *sopenown(const char *path, const char *mode) {
    bool writing, binary;
    if (!parsemode(mode, &writing, &binary)) return nullptr;
    int fd = writing ? createworkfile(path) : openworkfile(path);
    if (fd < 0) return nullptr;
    return makestream(fd, writing, binary, true, path);
}

// Text input that is not a work file follows the end-of-file mark rule.
static bool textinput(const zstream *s) { return !s->writing && !s->binary && !s->own; }

// Decide the input's kind once, from its first line end.
static void decidekind(zstream *s) {
    const void *nl = std::memchr(s->buf + s->pos, '\n', s->end - s->pos);
    if (!nl && !s->atend && s->end < s->cap) return;
    s->kindknown = true;
    auto at = static_cast<const unsigned char *>(nl);
    s->crlf = at && at > s->buf + s->pos && at[-1] == '\r';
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

// Read more of the file into the free end of the buffer, if there is room
// and the file goes on. False on a read error.
static bool readmore(zstream *s) {
    while (!s->atend && s->end < s->cap) {
        ssize_t r = read(s->fd, s->buf + s->end, s->cap - s->end);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            s->err = true;
            return false;
        }
        if (r == 0) {
            s->atend = true;
            dropendmark(s);
        }
        s->end += size_t(r);
        break;
    }
    return true;
}

// Make bytes deliverable: false at the end of the input or on an error.
static bool sfill(zstream *s) {
    if (s->err) return false;
    if (s->pos) {
        std::memmove(s->buf, s->buf + s->pos, s->end - s->pos);
        s->end -= s->pos;
        s->lim -= s->pos;
        s->pos = 0;
    }
    for (;;) {
        if (!readmore(s)) return false;
        if (!s->kindknown) decidekind(s);
        holdendmark(s);
        if (!s->kindknown) continue;
        if (s->lim > s->pos) return true;
        if (s->atend) return false;
    }
}

bool stextkind(zstream *in) {
    if (!in->kindknown && in->pos == in->lim) sfill(in);
    return in->crlf;
}

void settextkind(zstream *out, bool crlf) {
    if (out->writing && !out->binary && !out->own) out->crlf = crlf;
}

static int speek(zstream *s) {
    if (s->pos == s->lim && !sfill(s)) return -1;
    return s->buf[s->pos];
}

size_t sgets(zstream *s, char *out, size_t size) {
    size_t n = 0, max = size - 1;
    while (n < max) {
        if (s->pos == s->lim && !sfill(s)) break;
        size_t want = std::min(s->lim - s->pos, max - n);
        const unsigned char *p = s->buf + s->pos;
        auto nl = static_cast<const unsigned char *>(std::memchr(p, '\n', want));
        size_t take = nl ? size_t(nl - p) + 1 : want;
        std::memcpy(out + n, p, take);
        n += take;
        s->pos += take;
        if (nl) {
            if (s->crlf && n >= 2 && out[n - 2] == '\r') {
                out[n - 2] = '\n';
                n--;
            }
            break;
        }
        // A CR LF whose CR filled the last place still ends the line.
        if (n == max && s->crlf && out[n - 1] == '\r' && speek(s) == '\n') {
            out[n - 1] = '\n';
            s->pos++;
        }
    }
    // A read that meets the end stores nothing: the buffer keeps the
    // record it held (the merge's stale head of a used-up run).
    if (n > 0) out[n] = 0;
    if (n == 0 && !s->err) s->eof = true;
    return n;
}

size_t sread(zstream *s, char *out, size_t n) {
    size_t got = 0;
    while (got < n) {
        if (s->pos == s->lim && !sfill(s)) break;
        size_t take = std::min(s->lim - s->pos, n - got);
        std::memcpy(out + got, s->buf + s->pos, take);
        got += take;
        s->pos += take;
    }
    if (got == 0 && !s->err) s->eof = true;
    return got;
}

// A failed write drops the buffer and notes which record to report: for
// binary records the first one that did not reach the file in full.
static void writefailed(zstream *s, size_t done) {
    s->err = true;
    s->failnum = s->lastnum;
    for (size_t i = 0; i < s->tracked; i++)
        if (s->trackend[i] > done) {
            s->failnum = s->tracknum[i];
            break;
        }
    s->end = 0;
    s->tracked = 0;
}

static bool sflush(zstream *s) {
    size_t done = 0;
    while (done < s->end) {
        ssize_t w = write(s->fd, s->buf + done, s->end - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            writefailed(s, done);
            return false;
        }
        done += size_t(w);
    }
    s->end = 0;
    s->tracked = 0;
    return true;
}

static bool sappend(zstream *s, const char *p, size_t n) {
    while (n) {
        if (s->end == s->cap && !sflush(s)) return false;
        size_t take = std::min(s->cap - s->end, n);
        std::memcpy(s->buf + s->end, p, take);
        s->end += take;
        p += take;
        n -= take;
    }
    return true;
}

bool sputs(zstream *s, const char *text, size_t len, uint16_t num) {
    s->lastnum = num;
    if (s->err) return false;
    if (!s->crlf) return sappend(s, text, len);
    const char *end = text + len;
    while (text < end) {
        auto nl = static_cast<const char *>(std::memchr(text, '\n', size_t(end - text)));
        if (!nl) return sappend(s, text, size_t(end - text));
        if (!sappend(s, text, size_t(nl - text)) || !sappend(s, "\r\n", 2)) return false;
        text = nl + 1;
    }
    return true;
}

bool sputblock(zstream *s, const char *data, size_t n, uint16_t num) {
    s->lastnum = num;
    if (s->err) return false;
    if (n > s->cap) return sappend(s, data, n);
    if ((s->tracked == TRACKMAX || s->cap - s->end < n) && !sflush(s)) return false;
    std::memcpy(s->buf + s->end, data, n);
    s->end += n;
    s->trackend[s->tracked] = uint32_t(s->end);
    s->tracknum[s->tracked] = num;
    s->tracked++;
    return true;
}

bool sflushout(zstream *s) { return !s->err && sflush(s); }

bool sclose(zstream *s, uint16_t *failnum) {
    bool ok = true;
    if (s->writing) {
        ok = !s->err && sflush(s);
        if (close(s->fd) != 0 && ok) {
            ok = false;
            s->failnum = s->lastnum;
        }
    } else {
        close(s->fd);
    }
    if (failnum) *failnum = s->failnum;
    unregisterstream(s);
    std::free(s->buf);
    std::free(s->tracknum);
    std::free(s->trackend);
    std::free(s);
    return ok;
}

void sflushall() {
    for (auto *s : openstreams)
        if (s && s->writing && !s->err) sflush(s);
}

#include "platform/stream.h"

// The streams as every platform has them: buffers, line reads, and the
// numbers of the binary records a write buffer holds. The raw reads and
// writes and the text rules come from the platform (platform/streamraw.h).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "common/die.h"
#include "common/limits.h"
#include "common/messages.h"
#include "common/progress.h"
#include "platform/files.h"
#include "platform/streamraw.h"

static constexpr int MAXSTREAMS = 32;

// Every stream lives in a place of its own here, so that opening one needs
// no memory: a place is taken while its stream is open.
static zstream places[MAXSTREAMS];
static zstream *openstreams[MAXSTREAMS];

// Memory that the work files reuse, so that once the first run exists no
// stream of the spill or the merge needs new memory. The buffers of the
// first work file written serve every later one. The input's buffer,
// once the input is closed, is cut into equal shares for the work files
// read back at once (sreadshares): it is made large enough for sixteen
// shares that each hold a whole record.
static constexpr size_t SHAREMIN = 2048;
static constexpr size_t INPUTROOM = std::max(INPUTBUF, READSHARES * SHAREMIN);
struct writememory {
    unsigned char *buf;
    uint16_t *tracknum;
    uint32_t *trackend;
};
static writememory sparewrite;
static unsigned char *readroom;  // the closed input's buffer, INPUTROOM bytes
static size_t sharesize;         // 0: work files read back get buffers of their own
static bool sharetaken[READSHARES];

// A stream that cannot get its memory ends the program as memory running
// out does anywhere outside a batch load: the file itself was opened.
[[noreturn]] static void nomemory() { die(1, MSGNOMEMORY, PREFIX); }

static zstream *takeplace() {
    for (int k = 0; k < MAXSTREAMS; k++)
        if (!openstreams[k]) {
            zstream *s = &places[k];
            *s = zstream{};
            openstreams[k] = s;
            return s;
        }
    nomemory();
}

static void leaveplace(zstream *s) {
    for (auto &slot : openstreams)
        if (slot == s) slot = nullptr;
}

// A work file read back takes a free share of the input's buffer when the
// merge has asked for shares.
static bool takeshare(zstream *s) {
    if (!sharesize) return false;
    for (int k = 0; k < READSHARES; k++)
        if (!sharetaken[k]) {
            sharetaken[k] = true;
            s->buf = readroom + size_t(k) * sharesize;
            s->cap = sharesize;
            s->shared = true;
            return true;
        }
    return false;
}

static void getbuffers(zstream *s) {
    bool tracks = s->writing && s->binary;
    if (s->workfile && s->writing && sparewrite.buf) {
        s->buf = sparewrite.buf;
        s->tracknum = sparewrite.tracknum;
        s->trackend = sparewrite.trackend;
        sparewrite = {};
    } else if (!(s->workfile && !s->writing && takeshare(s))) {
        s->buf = static_cast<unsigned char *>(std::malloc(s->writing || s->workfile ? s->cap : INPUTROOM));
    }
    if (tracks && !s->tracknum) s->tracknum = static_cast<uint16_t *>(std::malloc(TRACKMAX * sizeof(uint16_t)));
    if (tracks && !s->trackend) s->trackend = static_cast<uint32_t *>(std::malloc(TRACKMAX * sizeof(uint32_t)));
    if (!s->buf || (tracks && (!s->tracknum || !s->trackend))) nomemory();
}

// What a closed stream held goes back to where it came from, or is kept
// for the work files.
static void putbuffers(zstream *s) {
    if (s->shared) {
        sharetaken[size_t(s->buf - readroom) / sharesize] = false;
        return;
    }
    if (s->workfile && s->writing && !sparewrite.buf) {
        sparewrite = {s->buf, s->tracknum, s->trackend};
        return;
    }
    if (!s->writing && !s->workfile && !readroom) {
        readroom = s->buf;
        s->buf = nullptr;
    }
    std::free(s->buf);
    std::free(s->tracknum);
    std::free(s->trackend);
}

void sworkmemory(const char *mode) {
    if (sparewrite.buf) return;
    zstream s{};
    s.writing = s.workfile = true;
    s.binary = std::strchr(mode, 'b') != nullptr;
    s.cap = OTHERBUF;
    getbuffers(&s);
    sparewrite = {s.buf, s.tracknum, s.trackend};
}

// The shares are cut anew only while none is taken.
void sreadshares(int count) {
    for (bool taken : sharetaken)
        if (taken) return;
    sharesize = 0;
    if (!readroom || count < 1 || count > READSHARES) return;
    sharesize = std::min(INPUTBUF, INPUTROOM / size_t(count)) & ~size_t(63);
}

static zstream *makestream(int fd, bool writing, bool binary, bool workfile, const char *name) {
    zstream *s = takeplace();
    s->fd = fd;
    s->name = name;
    s->writing = writing;
    s->binary = binary;
    s->workfile = workfile;
    s->stale = writing && !workfile;  // work files are made anew
    textstart(s);
    s->cap = (!writing && !workfile) ? INPUTBUF : OTHERBUF;
    getbuffers(s);
    // A binary output holds records back as if each were written at once;
    // from here on, whatever shows first writes them (swriteheld).
    if (writing && binary) beforeshow = swriteheld;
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
    int fd = rawopen(path, writing);
    if (fd < 0) return nullptr;
    return makestream(fd, writing, binary, false, name);
}

zstream *screatework(const char *path, const char *mode, int *readfd) {
    bool writing, binary;
    *readfd = -1;
    if (!parsemode(mode, &writing, &binary) || !writing) return nullptr;
    int fd = createworkfile(path, readfd);
    if (fd < 0) return nullptr;
    return makestream(fd, true, binary, true, path);
}

zstream *sreadwork(int readfd, const char *mode, const char *name) {
    bool writing, binary;
    if (!parsemode(mode, &writing, &binary) || writing || !rewindfile(readfd)) return nullptr;
    return makestream(readfd, false, binary, true, name);
}

// Read more of the file into the free end of the buffer, if there is room
// and the file goes on. False on a read error.
static bool readmore(zstream *s) {
    if (s->atend || s->end == s->cap) return true;
    long r = rawread(s->fd, s->buf + s->end, s->cap - s->end);
    if (r < 0) {
        s->err = true;
        return false;
    }
    if (r == 0) s->atend = true;
    s->end += size_t(r);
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
        size_t from = s->end;
        bool wasatend = s->atend;
        if (!readmore(s)) return false;
        textarrived(s, from, s->atend && !wasatend);
        if (s->ends == lineends::undecided) continue;
        if (s->lim > s->pos) return true;
        if (s->atend) return false;
    }
}

bool stextkind(zstream *in) {
    if (in->ends == lineends::undecided && in->pos == in->lim) sfill(in);
    return in->ends == lineends::crlf;
}

void settextkind(zstream *out, bool crlf) {
    if (out->writing && !out->binary && !out->workfile) out->ends = crlf ? lineends::crlf : lineends::lf;
}

static int speek(zstream *s) {
    if (s->pos == s->lim && !sfill(s)) return -1;
    return s->buf[s->pos];
}

// Copy p[0, n) to out up to and including the first newline or NUL: one
// pass that finds both and copies, sixteen bytes at a time where the
// machine has them. The count copied; *ended tells whether it met one. A
// step may store up to 15 bytes past that, never past out + n.
static size_t copyline(char *out, const unsigned char *p, size_t n, bool *ended) {
    size_t i = 0;
    *ended = true;
#ifdef __SSE2__
    const __m128i newlines = _mm_set1_epi8('\n'), zeros = _mm_setzero_si128();
    for (; n - i >= 16; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), x);
        __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(x, newlines), _mm_cmpeq_epi8(x, zeros));
        if (unsigned mask = unsigned(_mm_movemask_epi8(hit))) return i + __builtin_ctz(mask) + 1;
    }
#endif
    for (; i < n; i++) {
        out[i] = char(p[i]);
        if (p[i] == '\n' || p[i] == 0) return i + 1;
    }
    *ended = false;
    return n;
}

size_t sgets(zstream *s, char *out, size_t size) {
    size_t n = 0, max = size - 1;
    while (n < max) {
        if (s->pos == s->lim && !sfill(s)) break;
        bool crlf = s->ends == lineends::crlf;  // decided by the first fill
        size_t want = std::min(s->lim - s->pos, max - n);
        bool ended;
        size_t take = copyline(out + n, s->buf + s->pos, want, &ended);
        n += take;
        s->pos += take;
        if (ended) {
            if (out[n - 1] == '\n' && crlf && n >= 2 && out[n - 2] == '\r') {
                out[n - 2] = '\n';
                n--;
            }
            break;
        }
        // A CR LF whose CR filled the last place still ends the line.
        if (n == max && crlf && out[n - 1] == '\r' && speek(s) == '\n') {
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

// A failed write drops the buffer and marks the stream, noting which
// record to report: for binary records the first one that did not reach
// the file in full.
static void markfailed(zstream *s, size_t done) {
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

// A file's earlier bytes stay until the first new ones go to it, so that a
// sort that fails before it writes anything leaves the file as it was. A
// cut that fails is reported as the write it came before.
static bool emptyfirst(zstream *s) {
    if (!s->stale) return true;
    s->stale = false;
    if (rawempty(s->fd)) return true;
    markfailed(s, 0);
    return false;
}

// The one place where a write stream's bytes go to its file.
static bool writebuffer(zstream *s) {
    if (s->end && !emptyfirst(s)) return false;
    size_t done = 0;
    while (done < s->end) {
        long w = rawwrite(s->fd, s->buf + done, s->end - done);
        if (w <= 0) {
            markfailed(s, done);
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
        if (s->end == s->cap && !writebuffer(s)) return false;
        size_t take = std::min(s->cap - s->end, n);
        std::memcpy(s->buf + s->end, p, take);
        s->end += take;
        p += take;
        n -= take;
    }
    return true;
}

// Each newline as CR LF.
static bool sputcrlf(zstream *s, const char *text, size_t len) {
    const char *end = text + len;
    while (text < end) {
        auto nl = static_cast<const char *>(std::memchr(text, '\n', size_t(end - text)));
        if (!nl) return sappend(s, text, size_t(end - text));
        if (!sappend(s, text, size_t(nl - text)) || !sappend(s, "\r\n", 2)) return false;
        text = nl + 1;
    }
    return true;
}

bool sputs(zstream *s, const char *text, size_t len, uint16_t num) {
    s->lastnum = num;
    if (s->err) return false;
    if (s->ends == lineends::crlf) return sputcrlf(s, text, len);
    if (s->cap - s->end < len) return sappend(s, text, len);
    std::memcpy(s->buf + s->end, text, len);
    s->end += len;
    return true;
}

bool sputblock(zstream *s, const char *data, size_t n, uint16_t num) {
    s->lastnum = num;
    if (s->err) return false;
    if (n > s->cap) return sappend(s, data, n);
    if ((s->tracked == TRACKMAX || s->cap - s->end < n) && !writebuffer(s)) return false;
    std::memcpy(s->buf + s->end, data, n);
    s->end += n;
    s->trackend[s->tracked] = uint32_t(s->end);
    s->tracknum[s->tracked] = num;
    s->tracked++;
    return true;
}

bool swriteheld() {
    for (zstream *s : openstreams)
        if (s && s->writing && s->binary && !s->err && s->end && !writebuffer(s)) {
            heldfailure = {unsigned(s->failnum) + 1, s->name};
            return false;
        }
    return true;
}

bool sflush(zstream *s) { return !s->err && writebuffer(s); }

zstream *sanyopen() {
    for (zstream *s : openstreams)
        if (s) return s;
    return nullptr;
}

// Close the file, and for a write stream flush it first, emptying a file
// that got nothing when asked.
static bool closefile(zstream *s, bool empty) {
    if (!s->writing) {
        rawclose(s->fd);
        return true;
    }
    bool ok = sflush(s) && (!empty || emptyfirst(s));
    if (!rawclose(s->fd) && ok) {
        ok = false;
        s->failnum = s->lastnum;
    }
    return ok;
}

bool sabandon(zstream *s) {
    bool ok = closefile(s, false);
    putbuffers(s);
    leaveplace(s);
    return ok;
}

bool sclose(zstream *s, uint16_t *failnum) {
    bool ok = closefile(s, true);
    if (failnum) *failnum = s->failnum;
    putbuffers(s);
    leaveplace(s);
    return ok;
}

void releasestreams() {
    std::free(sparewrite.buf);
    std::free(sparewrite.tracknum);
    std::free(sparewrite.trackend);
    sparewrite = {};
    std::free(readroom);
    readroom = nullptr;
    sharesize = 0;
    for (bool &taken : sharetaken) taken = false;
}

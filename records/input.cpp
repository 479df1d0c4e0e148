#include "records/input.h"

#include <cstring>

#include "common/die.h"
#include "common/messages.h"
#include "common/progress.h"
#include "platform/heap.h"
#include "platform/threads.h"
#include "report/clock.h"

zstream *instream;
// On a cache line of its own: the sort's threads then cut a pass whose rows
// are whole lines without sharing one.
alignas(CACHELINE) recslot rectable[MAXRECS];
uint16_t reccount;
static char linebuf[MAXLINE];  // each record as it is read

static void readfailed(zstream *s) { die(4, MSGCANTREAD, PREFIX, s->name); }

static size_t readblock(char *buf, zstream *s) {
    size_t got = sread(s, buf, sortopts.recwidth);
    if (s->err) readfailed(s);
    if (got == 0 || got == sortopts.recwidth) return got;
    // One message: a write failure that shows first is then the only one.
    die(4, MSGSHORTRECORD, PREFIX,
        (unsigned long)sortopts.recsread, unsigned(got), unsigned(sortopts.recwidth));
}

// A last line without a newline gets one, but a work file's lines all
// end in theirs: one without was cut. A NUL cannot be held in a line (the
// line read stops at one).
static size_t readline(char *buf, zstream *s) {
    size_t n = sgets(s, buf, MAXLINE);
    if (s->err) readfailed(s);
    if (n == 0) return 0;
    if (buf[n - 1] == 0)
        die(4, MSGNULLINE, PREFIX,
            (unsigned long)sortopts.recsread);
    if (buf[n - 1] == '\n') return n;
    if (s->workfile) readfailed(s);
    if (n < size_t(MAXLINE - 1)) {
        buf[n] = '\n';
        buf[n + 1] = 0;
        return n + 1;
    }
    die(4, MSGLONGLINE, PREFIX, (unsigned long)sortopts.recsread,
        unsigned(MAXLINE));
}

size_t readrecord(char *buf, zstream *s) {
    if (s->eof) return 0;
    return sortopts.recwidth ? readblock(buf, s) : readline(buf, s);
}

// True under /B when the line holds nothing but blanks and tabs.
static bool blankline(const char *line) {
    if (!sortopts.noblanks) return false;
    while (*line == ' ' || *line == '\t') line++;
    return *line == '\n' || *line == 0;
}

static int endload(char *reserve, int32_t t0, int result) {
    blockfree(reserve);
    readtime += clockms() - t0;
    return result;
}

int loadbatch() {
    progress("\nReading... ");
    reccount = 0;
    int32_t t0 = clockms();
    bool binary = sortopts.recwidth != 0;
    size_t reservesize = binary ? sortopts.recwidth : MAXLINE;
    char *reserve = blockalloc(reservesize);
    if (!reserve) die(1, MSGNOMEMORY, PREFIX);
    for (;;) {
        size_t len = readrecord(linebuf, instream);
        if (instream->eof) return endload(reserve, t0, 0);
        sortopts.recsread++;
        if (!binary && blankline(linebuf)) {
            sortopts.blanks++;
            continue;
        }
        size_t size = binary ? len : len + 1;
        char *block = blockalloc(size);
        if (!block) {
            // The reserve holds this record alone: its size becomes the
            // record's, as every record block's is.
            std::memcpy(reserve, linebuf, size);
            blockshrink(reserve, size);
            tablerecord(reserve);
            return endload(nullptr, t0, 1);
        }
        std::memcpy(block, linebuf, size);
        tablerecord(block);
        if (reccount == MAXRECS) return endload(reserve, t0, 1);
    }
}

#include "records/input.h"

#include <cstring>

#include "common/die.h"
#include "common/messages.h"
#include "common/progress.h"
#include "platform/heap.h"
#include "platform/threads.h"
#include "report/clock.h"
#include "report/counters.h"

zstream *instream;
// On cache lines of their own: the sort's threads then cut a pass whose
// rows are whole lines without sharing one.
alignas(CACHELINE) static recslot tables[2][MAXRECS];
recslot *rectable = tables[0];
uint16_t reccount;
recslot *sparetable = tables[1];
static char linebuf[MAXLINE];  // each record as it is read

static void readfailed(zstream *s) { die(4, MSGCANTREAD, PREFIX, s->name); }

static size_t readblock(char *buf, zstream *s) {
    size_t got = sread(s, buf, sortopts.recwidth);
    if (s->err) readfailed(s);
    if (got == 0 || got == sortopts.recwidth) return got;
    // One message: a write failure that shows first is then the only one.
    die(4, MSGSHORTRECORD, PREFIX,
        (unsigned long)totals.recsread, unsigned(got), unsigned(sortopts.recwidth));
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
            (unsigned long)totals.recsread);
    if (buf[n - 1] == '\n') return n;
    if (s->workfile) readfailed(s);
    if (n < size_t(MAXLINE - 1)) {
        buf[n] = '\n';
        buf[n + 1] = 0;
        return n + 1;
    }
    die(4, MSGLONGLINE, PREFIX, (unsigned long)totals.recsread,
        unsigned(MAXLINE));
}

// The tables are zero when the process starts, and clearing them there
// would only touch every page of both: a later run in the same process
// clears what the run before left.
static bool tablesused;

void startinput() {
    instream = nullptr;
    if (tablesused) std::memset(tables, 0, sizeof tables);
    tablesused = true;
    rectable = tables[0];
    sparetable = tables[1];
    reccount = 0;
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

void startload(batchload &load, recslot *table) {
    if (!progress("\nReading... ")) dieheld();
    load = {table, 0, nullptr, 0};
}

static int endload(batchload &load, int32_t t0, int result) {
    blockfree(load.reserve);
    load.reserve = nullptr;
    readtime += clockms() - t0;
    return result;
}

static int stopload(int32_t t0) {
    readtime += clockms() - t0;
    return LOADSTOPPED;
}

static void putrecord(batchload &load, char *rec) {
    load.table[load.count++] = {keyprefix(rec, activeplan), rec};
}

int goonloading(batchload &load, bool mayhold) {
    int32_t t0 = clockms();
    bool binary = sortopts.recwidth != 0;
    size_t reservesize = binary ? sortopts.recwidth : MAXLINE;
    if (!load.reserve) {
        load.reserve = blockalloc(reservesize);
        if (!load.reserve) {
            if (mayhold) return stopload(t0);
            die(1, MSGNOMEMORY, PREFIX);
        }
    }
    for (;;) {
        size_t size = load.pending;
        load.pending = 0;
        if (!size) {
            size_t len = readrecord(linebuf, instream);
            if (instream->eof) return endload(load, t0, 0);
            totals.recsread++;
            if (!binary && blankline(linebuf)) {
                totals.blanks++;
                continue;
            }
            size = binary ? len : len + 1;
        }
        char *block = blockalloc(size);
        if (!block) {
            if (mayhold) {
                load.pending = size;
                return stopload(t0);
            }
            // The reserve holds this record alone: its size becomes the
            // record's, as every record block's is.
            char *reserve = load.reserve;
            load.reserve = nullptr;
            std::memcpy(reserve, linebuf, size);
            blockshrink(reserve, size);
            putrecord(load, reserve);
            return endload(load, t0, 1);
        }
        std::memcpy(block, linebuf, size);
        putrecord(load, block);
        if (load.count == MAXRECS) return endload(load, t0, 1);
    }
}

int loadbatch() {
    batchload load;
    startload(load, rectable);
    reccount = 0;
    int result = goonloading(load, false);
    reccount = load.count;
    return result;
}

#include "runs/output.h"

#include <cstring>

#include "common/die.h"
#include "common/messages.h"
#include "common/progress.h"
#include "platform/heap.h"
#include "records/input.h"
#include "report/clock.h"
#include "report/counters.h"

zstream *outstream;

// The end of the program when record num cannot be written to the file.
[[noreturn]] static void cantwrite(const char *name, uint16_t num) {
    if (sortopts.recwidth) die(5, MSGWRITEREC, unsigned(num) + 1, name);
    die(5, MSGWRITELINE, unsigned(num) + 1, name);
}

void writerecord(zstream *s, const char *name, const char *rec, size_t len, uint16_t num) {
    bool ok = sortopts.recwidth ? sputblock(s, rec, len, num) : sputs(s, rec, len, num);
    if (!ok) cantwrite(name, s->failnum);
}

void closewritten(zstream *s, const char *name) {
    uint16_t failnum = 0;
    if (!sclose(s, &failnum)) cantwrite(name, failnum);
}

bool dropduplicate(uint16_t i) {
    if (!sortopts.dedupe) return false;
    const char *rec = rectable[i].rec, *before = rectable[i - 1].rec;
    size_t len = recordlength(rec);
    if (len != recordlength(before) || std::memcmp(rec, before, len) != 0) return false;
    totals.dupes++;
    return true;
}

void writebatch(zstream *s, const char *name) {
    progress("Writing... ");
    int32_t t0 = clockms();
    if (reccount != 0) {
        for (uint16_t i = 0; i < FETCHAHEAD && i < reccount; i++)
            __builtin_prefetch(rectable[i].rec);
        writerecord(s, name, rectable[0].rec, recordlength(rectable[0].rec), 0);
        for (uint16_t i = 1; i < reccount; i++) {
            if (i + FETCHAHEAD < reccount) __builtin_prefetch(rectable[i + FETCHAHEAD].rec);
            const char *rec = rectable[i].rec;
            if (!dropduplicate(i)) writerecord(s, name, rec, recordlength(rec), i);
            blockfree(rectable[i - 1].rec);
            rectable[i - 1].rec = nullptr;
        }
        blockfree(rectable[reccount - 1].rec);
        rectable[reccount - 1].rec = nullptr;
    }
    writetime += clockms() - t0;
}

/*
 * Writes records to a stream, one by one or as a sorted table whose records are freed on the way.
 * A failed write ends the program through cantwrite, whether the write itself or the close reports
 * it.
 */
#include "runs/output.h"

#include <cstring>

#include "common/die.h"
#include "common/messages.h"
#include "common/progress.h"
#include "platform/heap.h"
#include "records/input.h"
#include "report/clock.h"

zstream *outstream;

// The end of the program when record num cannot be written to the file.
[[noreturn]] static void cantwrite(const char *name, uint16_t num) {
    if (sortopts.recwidth) die(5, MSGWRITEREC, unsigned(num) + 1, name);
    die(5, MSGWRITELINE, unsigned(num) + 1, name);
}

void writerecord(zstream *s, const char *name, const char *rec, size_t len, uint16_t num) {
    bool ok = sortopts.recwidth ? sputblock(s, rec, len, num) : sputs(s, rec, len, num);
    // The message takes its number from the stream, not from num, as the failed write can be that
    // of an earlier record.
    if (!ok) cantwrite(name, s->failnum);
}

void closewritten(zstream *s, const char *name) {
    uint16_t failnum = 0;
    if (!sclose(s, &failnum)) cantwrite(name, failnum);
}

bool dropduplicate(uint16_t i) { return dropduplicate(rectable, i); }

bool dropduplicate(const recslot *table, uint16_t i) {
    if (!sortopts.dedupe) return false;
    const char *rec = table[i].rec, *before = table[i - 1].rec;
    size_t len = recordlength(rec);
    // Equal lengths are checked first, so memcmp stays within both records.
    if (len != recordlength(before) || std::memcmp(rec, before, len) != 0) return false;
    sortopts.dupes++;
    return true;
}

void writebatch(zstream *s, const char *name) { writetable(s, name, rectable, reccount); }

void writetable(zstream *s, const char *name, recslot *table, uint16_t count) {
    if (!progress("Writing... ")) dieheld();
    int32_t t0 = clockms();
    // An empty table must not reach table[0] or table[count - 1].
    if (count != 0) {
        for (uint16_t i = 0; i < FETCHAHEAD && i < count; i++)
            __builtin_prefetch(table[i].rec);
        writerecord(s, name, table[0].rec, recordlength(table[0].rec), 0);
        for (uint16_t i = 1; i < count; i++) {
            if (i + FETCHAHEAD < count) __builtin_prefetch(table[i + FETCHAHEAD].rec);
            const char *rec = table[i].rec;
            if (!dropduplicate(table, i)) writerecord(s, name, rec, recordlength(rec), i);
            // Record i - 1 is freed only now because record i had to be compared with it. A
            // dropped record stays as long, so of three identical ones the third is matched
            // against the second.
            blockfree(table[i - 1].rec);
            table[i - 1].rec = nullptr;
        }
        // The loop frees only up to count - 2.
        blockfree(table[count - 1].rec);
        table[count - 1].rec = nullptr;
    }
    writetime += clockms() - t0;
}

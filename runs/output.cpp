#include "runs/output.h"

#include <cstring>

#include "common/die.h"
#include "common/messages.h"
#include "common/progress.h"
#include "platform/heap.h"
#include "records/input.h"
#include "report/clock.h"

zstream *outstream;

[[noreturn]] static void writefailed(const char *name, uint16_t num) {
    if (sortopts.recwidth) die(5, MSGWRITEREC, unsigned(num) + 1, name);
    die(5, MSGWRITELINE, unsigned(num) + 1, name);
}

void writerecord(zstream *s, const char *name, const char *rec, uint16_t num) {
    bool ok = sortopts.recwidth ? sputblock(s, rec, sortopts.recwidth, num)
                                : sputs(s, rec, std::strlen(rec), num);
    if (!ok) writefailed(name, s->failnum);
}

void flushoutput() {
    zstream *s = outstream;
    if (!s || !sortopts.recwidth || s->err) return;
    if (!sflushout(s)) writefailed(outname, s->failnum);
}

void closewritten(zstream *s, const char *name) {
    uint16_t failnum = 0;
    if (!sclose(s, &failnum)) writefailed(name, failnum);
}

bool dropduplicate(uint16_t i) {
    if (!sortopts.dedupe || std::strcmp(rectable[i], rectable[i - 1]) != 0) return false;
    sortopts.dupes++;
    return true;
}

void writebatch(zstream *s, const char *name) {
    progress("Writing... ");
    int32_t t0 = clockms();
    if (reccount != 0) {
        writerecord(s, name, rectable[0], 0);
        for (uint16_t i = 1; i < reccount; i++) {
            if (!dropduplicate(i)) writerecord(s, name, rectable[i], i);
            blockfree(rectable[i - 1]);
            rectable[i - 1] = nullptr;
        }
        blockfree(rectable[reccount - 1]);
        rectable[reccount - 1] = nullptr;
    }
    writetime += clockms() - t0;
}

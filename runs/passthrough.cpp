// Reading records belongs below, but the pass-through writes each one
// through the record output at once, so it lives here beside the output.
#include "runs/passthrough.h"

#include <cstdio>

#include "common/die.h"
#include "common/messages.h"
#include "common/settings.h"
#include "records/input.h"
#include "runs/output.h"

void skiprecords() {
    static char buf[MAXLINE];
    uint16_t n = sortopts.skipcount;
    if (n == 0) return;
    std::printf("Skipping %u record%s\n", unsigned(n), n > 1 ? "s" : "");
    std::fflush(stdout);
    for (unsigned i = 1; i <= n; i++) {
        size_t len = readrecord(buf, instream);
        if (instream->eof)
            die(6, MSGSKIPSHORT, PREFIX, unsigned(n));
        writerecord(outstream, outname, buf, len, uint16_t(i - 1));
    }
}

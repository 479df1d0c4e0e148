// Reading records: the record table, one batch at a time.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/settings.h"
#include "platform/heap.h"
#include "platform/stream.h"
#include "records/prefix.h"

extern zstream *instream;          // the input, opened and closed by the driver
extern recslot rectable[MAXRECS];  // the batch, one record block per slot
extern uint16_t reccount;         // records in the table

// Read one record from s into buf; its length (a line's bytes before the
// terminator). At the end of the input 0: the buffer gets nothing and the
// stream's eof is set. A bad record ends the program.
size_t readrecord(char *buf, zstream *s);
// The length of a record in its own block (records/input.cpp loads it
// so): a line's bytes before the terminator, or the record width.
inline size_t recordlength(const char *rec) {
    return sortopts.recwidth ? sortopts.recwidth : blocksize(rec) - 1;
}
// Put rec into the next slot of the table, with its prefix.
inline void tablerecord(char *rec) { rectable[reccount++] = {keyprefix(rec, activeplan), rec}; }
// Load the next batch. 1: input may remain; 0: the input is used up.
int loadbatch();

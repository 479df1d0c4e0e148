// Writing records: one at a time, or the whole batch.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/stream.h"
#include "records/prefix.h"

extern zstream *outstream;  // the output, opened by the driver

// Records lie in the heap in load order, so a batch written in sorted
// order reads them from all over it: a writer fetches each record this
// many records ahead of its write.
constexpr uint16_t FETCHAHEAD = 8;

// Write one record of len bytes (a line's up to its terminator); num is
// its position for the failure message, which shows num + 1. A failed
// write ends the program.
void writerecord(zstream *s, const char *name, const char *rec, size_t len, uint16_t num);
// Under /D, whether table record i (i > 0) is identical to the one before
// it and so is dropped; a dropped record is counted.
bool dropduplicate(uint16_t i);
bool dropduplicate(const recslot *table, uint16_t i);
// Write the batch in table order, dropping neighbouring duplicates under
// /D, and free every record.
void writebatch(zstream *s, const char *name);
// The same for the count records of another table.
void writetable(zstream *s, const char *name, recslot *table, uint16_t count);
// Close a written stream; a write that the close shows to have failed
// ends the program with the message of the record concerned.
void closewritten(zstream *s, const char *name);

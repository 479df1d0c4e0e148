// Writing records: one at a time, or the whole batch.
#pragma once
#include <cstdint>

#include "platform/stream.h"

extern zstream *outstream;  // the output, opened by the driver

// Write one record; num is its position for the failure message, which
// shows num + 1. A failed write ends the program.
void writerecord(zstream *s, const char *name, const char *rec, uint16_t num);
// Under /D, whether table record i (i > 0) is identical to the one before
// it and so is dropped; a dropped record is counted.
bool dropduplicate(uint16_t i);
// Write the batch in table order, dropping neighbouring duplicates under
// /D, and free every record.
void writebatch(zstream *s, const char *name);
// Write out the binary records the output holds back; a failed write
// ends the program. Binary records cost one write each to the program's
// observers: nothing shows outside (progress, a message, a deleted work
// file) while one of them is still in the buffer. Text output keeps its
// buffer; its failures show when it is flushed.
void flushoutput();
// Close a written stream; a write that the close shows to have failed
// ends the program with the message of the record concerned.
void closewritten(zstream *s, const char *name);

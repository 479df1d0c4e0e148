// Reading records: the record table, one batch at a time.
#pragma once
#include <cstdint>

#include "common/settings.h"
#include "platform/stream.h"

extern zstream *instream;         // the input, opened and closed by the driver
extern char *rectable[MAXRECS];  // the batch, one record block per slot
extern uint16_t reccount;         // records in the table

// Read one record from s into buf. At the end of the input the buffer
// gets nothing and the stream's eof is set. A bad record ends the program.
void readrecord(char *buf, zstream *s);
// Load the next batch. 1: input may remain; 0: the input is used up.
int loadbatch();
// True under /B when the line holds nothing but blanks and tabs.
bool blankline(const char *line);

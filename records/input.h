// Reading records: the record table, one batch at a time.
#pragma once
#include <cstdint>

#include "driver/sortopts.h"

extern char *rectable[MAXRECS];  // the batch, one record block per slot
extern uint16_t reccount;         // records in the table
extern char linebuf[MAXLINE];     // each record as it is read

// Read one record from s into buf. At the end of the input the buffer
// gets nothing and the stream's eof is set. A bad record ends the program.
void readrecord(char *buf, zstream *s);
// Load the next batch. 1: input may remain; 0: the input is used up.
int loadbatch();
// Pass the first skipcount records straight through to the output (/O).
void skiprecords();
// True under /B when the line holds nothing but blanks and tabs.
bool blankline(const char *line);

// Reading records: the record table, one batch at a time.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/settings.h"
#include "platform/heap.h"
#include "platform/stream.h"
#include "records/prefix.h"

extern zstream *instream;          // the input, opened and closed by the driver
// The batch in hand, one record block per slot: one of two tables, the
// other being the one the spill loads while this one is sorted.
extern recslot *rectable;
extern uint16_t reccount;          // records in the table
extern recslot *sparetable;        // the other table

// A new run's table: empty, every slot clear, no input open.
void startinput();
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

// A load into a table of its own, in steps: startload shows its
// beginning; goonloading reads on until the batch ends, as loadbatch
// does, or, when it may stop, until memory cannot be had, with the
// record in hand kept for the next call. The loads of a sort run one
// after another, so the record in hand is the only one.
struct batchload {
    recslot *table;
    uint16_t count;
    char *reserve;    // the reserve block, once taken
    size_t pending;   // the size of the record in hand, or 0
};
constexpr int LOADSTOPPED = -1;
void startload(batchload &load, recslot *table);
// 1 or 0 as loadbatch, or LOADSTOPPED when mayhold and memory ran short.
int goonloading(batchload &load, bool mayhold);

// Work files: the run table and the spill of sorted batches to runs.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/files.h"
#include "platform/stream.h"
#include "records/prefix.h"

constexpr int RUNSLOTS = 64;  // work-file names made
constexpr int MAXRUNS = 16;   // runs a sort may use

extern char *runname[RUNSLOTS];      // full path of each work file, in runnames
extern char *runnames;               // the one allocation that holds every name
extern zstream *runstream[RUNSLOTS]; // open stream of each run
extern char *runbuf[RUNSLOTS];       // current record of each run in the merge
extern uint16_t runcount;            // runs written so far
// Each run is read back through a descriptor kept open from its creation
// to its end in the merge, never reopened by name; -1 while the run is
// being created, when its creation failed, and once it is used up.
extern int runfd[RUNSLOTS];
// What each run was when it was written, for the merge to check that the
// file itself was not cut or lengthened and that it reads every record.
extern uint16_t runrecords[RUNSLOTS]; // records written to it
extern uint64_t runbytes[RUNSLOTS];   // its size in bytes

// A new run's table: no names, no runs, no descriptors.
void startruns();
// Close the runs still open, and the descriptors they keep, and free their
// names, for the program's way out (a run is only open then after an
// error); the files stay as the error left them.
void releaseruns();
// Write each sorted batch to the next run and load and sort the next,
// until a load finds the input used up; that last batch stays sorted in
// the record table.
void spillruns();
// Write the count records of table, sorted, to the next run; a
// seventeenth run ends the program once it is written.
void writenextrun(recslot *table, uint16_t count);
// The same in two parts: create the next run's work file, then write the
// records to it. The pipeline creates every work file on the main
// thread, where an interrupt's cleanup runs, so that none is being made
// while the cleanup deletes them.
void opennextrun();
void fillnextrun(recslot *table, uint16_t count);
// The heap bytes the write of a run takes: its record buffer.
size_t runbufferbytes();
// Delete the work files made so far, each only while its name is still
// that run's; safe in a signal handler.
void removeworkfiles();

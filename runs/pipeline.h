// The spill as a pipeline: while the main thread sorts a batch, the side
// thread writes the run of the batch before it and loads the batch after
// it into the other table. What each stage shows is held and given out in
// the order of the spill on one thread.
#pragma once

// Whether the pipeline may run: more than one thread, memory without a
// limit of the system's, and the side thread started.
bool pipelineruns();
// Go on with the spill, the first run written and the second batch loaded
// (full, unsorted) in the record table, until the input is used up or
// memory runs short. Then the last batch loaded lies sorted in the table;
// the result is 1 when input may follow it (the spill goes on in turn),
// 0 when the input is used up.
int spillpipelined();

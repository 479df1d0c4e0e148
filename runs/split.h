// The merge's picks made ahead on worker threads, the records cut by key
// range into parts. Each part merges its own stretch of every run and of
// the last batch, reading the runs at their offsets, and records only its
// picks; the main thread takes them in order of the parts and does what
// each says, so that it alone reads the runs in order, writes, deletes
// and shows.
#pragma once
#include <cstdint>

// What a pick tells the main thread to do: below PICKRETIRE, write the
// current record of that run and read its next; PICKRETIRE + n, retire
// run n; PICKMEMORY, write the next in-memory record.
constexpr int PICKRETIRE = 16;
constexpr int PICKMEMORY = 32;
// No pick follows: every part is given out (PICKSDONE), or one could not
// do its work (PICKSSTOPPED), and the main thread merges on from where it
// is with the plain scan.
constexpr int PICKSDONE = -1;
constexpr int PICKSSTOPPED = -2;

// Start the workers that a split may use once a run is written, where the
// runs and the next batch reach the split's least records: the first time
// they take a millisecond or more to come, longer than a part takes.
void foreseesplit();
// Cut the runs and the memcount records of the last batch into parts and
// hand them to the workers; false where the split does not run (with /V,
// on one thread, for a small merge, where the runs cannot be read at
// their offsets) and the plain merge does all.
bool startsplit(uint16_t memcount);
// The next pick, waiting for the part that makes it.
int nextpick();
// Tell the parts still running to stop, without waiting for them: the
// main thread goes on with the plain scan. They read the runs through
// descriptors of their own and write only their picks.
void stopsplit();
// Stop the parts still running, wait until they are done and give back
// what the split took; nothing when no split runs. The merge's end and
// the program's way out call it.
void endsplit();

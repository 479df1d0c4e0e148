// What a stage run off the main thread would show, held until the main
// thread gives it out in the order of a sort on one thread: its progress
// pieces and the one failure that ends it.
#pragma once
#include <csetjmp>
#include <cstddef>

struct heldshow {
    char pieces[128];     // progress pieces, in order
    size_t length;        // bytes of pieces
    bool failed;          // the stage ended by a failure, below
    int code;             // the failure's exit code
    char message[8192];   // the failure's message
    std::jmp_buf *stageend; // where a failure ends the stage; null: nowhere
};

// The calling thread's hold: null (the main thread outside the spill's
// pipeline) shows everything at once.
extern thread_local constinit heldshow *holding;

// From now on the calling thread holds what it shows in h, which starts
// empty; a failure then ends the stage by a jump to end, when given.
void hold(heldshow &h, std::jmp_buf *end);
// Show what h holds: its pieces, then its failure, which ends the program
// as the failure would have on the main thread. Called with nothing held.
void giveout(const heldshow &h);

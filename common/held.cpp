/*
 * Redirects a thread's output into h, then replays it, pieces before failure.
 */
#include "common/held.h"

#include "common/die.h"
#include "common/progress.h"

void hold(heldshow &h, std::jmp_buf *end) {
    h.length = 0;
    h.pieces[0] = 0;
    h.failed = false;
    h.stageend = end;
    holding = &h;
}

void giveout(const heldshow &h) {
    if (h.length && !progress(h.pieces)) dieheld();
    if (!h.failed) return;
    // The message is already formatted, so any % in it must stay literal.
    die(h.code, "%s", h.message);
}

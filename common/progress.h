// The progress line: words and dots on standard output, without line ends.
#pragma once

// Print a progress piece on standard output at once.
void progress(const char *text);

// Called before a progress piece or an error message shows: the record
// output sets it to write out the records it holds back, so that what
// shows outside follows the order of the writes.
extern void (*beforeshow)();

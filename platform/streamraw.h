// The platform's side of the streams: raw file input and output, and the
// rules of text streams. platform/stream.cpp keeps what is the same on
// every platform (the buffers, line reads, the numbers of buffered
// records) and calls these; each platform's stream file defines them.
#pragma once
#include <cstddef>

#include "platform/stream.h"

// Open a named file for reading, or for writing, created when it is missing
// and left as it is otherwise. A descriptor, or -1 when it cannot be opened
// or is a directory.
int rawopen(const char *path, bool writing);
// Empty a file opened for writing, before anything is written to it: a
// regular file is cut to nothing, anything else (a device, a FIFO) is left
// as it is. False when the cut failed.
bool rawempty(int fd);
// Read up to n bytes: the count, 0 at the end of the file, -1 on an error.
long rawread(int fd, void *buf, size_t n);
// Write up to n bytes: the count written, -1 on an error.
long rawwrite(int fd, const void *buf, size_t n);
// Close a descriptor; false when the close failed.
bool rawclose(int fd);

// A new stream's line ends: crlf when it translates CR LF, undecided when
// its first line end will tell.
void textstart(zstream *s);
// Bytes from `from` to end have come in, and `ended` says whether the file
// ended with this read: decide the input's kind if it is still open, apply
// the end-of-file mark, and set lim, the end of what may be delivered.
void textarrived(zstream *s, size_t from, bool ended);

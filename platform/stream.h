// Buffered file streams with the text and binary modes the program expects.
//
// Text input: the first line end decides the file's kind. A CR LF there
// makes it a DOS text file, whose CR LF line ends are read as one newline
// and whose output gets CR LF for every newline; any other file passes
// unchanged. A Ctrl-Z that is the very last byte of a text input is an
// end-of-file mark. Work files ("own" streams) are the program's own and
// always pass bytes unchanged. Binary streams pass bytes unchanged.
#pragma once
#include <cstddef>
#include <cstdint>

struct zstream {
    int fd;
    const char *name;      // the file's name for messages
    bool writing;
    bool binary;           // mode had "b"
    bool own;              // a work file: no translation, no end-of-file mark
    bool crlf;             // text input read as a DOS file
    bool kindknown;        // the input's kind has been decided
    bool eof;              // a read met the end of the input with nothing left
    bool err;              // a read or write failed
    bool atend;            // the file itself has no more bytes
    unsigned char *buf;
    size_t cap;
    size_t pos, lim, end;  // read: deliverable bytes in [pos, lim), held back up to end
    // binary output: the numbers of the records in the buffer and where each ends
    uint16_t *tracknum;
    uint32_t *trackend;
    size_t tracked;
    uint16_t lastnum;      // number of the last record handed to a write stream
    uint16_t failnum;      // number of the record a failed write is reported for
};

// Set when the input turned out to be a DOS text file; text output streams
// (not work files) then write each newline as CR LF.
extern bool dosinput;

// Open a named file with "r", "rb", "w" or "wb"; "w" creates or empties it.
// Null when the file cannot be opened.
zstream *sopen(const char *path, const char *mode, const char *name);
// Work files: "w" removes whatever has the name (a planted link included)
// and creates the file anew, private to the user; "r" refuses a link.
zstream *sopenown(const char *path, const char *mode);
// Flush and close. False when buffered bytes could not be written or the
// close failed; *failnum then names the record to report.
bool sclose(zstream *s, uint16_t *failnum = nullptr);
// Flush every open write stream; used when the process ends.
void sflushall();

// Read one line, keeping its newline, storing at most size - 1 bytes and a
// terminator. Returns the count stored; 0 at the end of the input (eof is
// then set) or on a read error (err is then set).
size_t sgets(zstream *s, char *out, size_t size);
// Read up to n bytes; returns the count. Fewer than n only at the end of
// the input (eof set when nothing at all was read) or on an error.
size_t sread(zstream *s, char *out, size_t n);

// Put a text record through the buffer. False on a failed write.
bool sputs(zstream *s, const char *text, size_t len, uint16_t num);
// Write a binary record of n bytes. Records are buffered, and a failed
// write reports the first record that did not reach the file, as a write
// of each record on its own would.
bool sputblock(zstream *s, const char *data, size_t n, uint16_t num);

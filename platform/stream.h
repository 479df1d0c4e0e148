// Buffered file streams with the text and binary modes the program expects.
//
// Text input: the platform decides the input's kind. Where text streams
// pass bytes unchanged, the first line end decides: a CR LF there makes it
// a DOS text file, whose CR LF line ends are read as one newline; any
// other file passes unchanged. A Ctrl-Z that is the very last byte of a
// text input is an end-of-file mark. Text output writes each newline as
// CR LF when it is told to (settextkind). Work files ("own" streams) are
// the program's own and always pass bytes unchanged. Binary streams pass
// bytes unchanged.
#pragma once
#include <cstddef>
#include <cstdint>

struct zstream {
    int fd;
    const char *name;      // the file's name for messages
    bool writing;
    bool binary;           // mode had "b"
    bool own;              // a work file: no translation, no end-of-file mark
    bool crlf;             // text with CR LF line ends: read as, or written as, one newline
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

// Open a named file with "r", "rb", "w" or "wb"; "w" creates or empties it.
// Null when the file cannot be opened, or is a directory; a stream that
// cannot get its memory ends the program with the memory message.
zstream *sopen(const char *path, const char *mode, const char *name);
// Work files: "w" removes whatever has the name (a planted link included)
// and creates the file anew, private to the user; "r" refuses a link.
zstream *sopenown(const char *path, const char *mode);
// Whether a text input has CR LF line ends; decided once, from what the
// first read brings.
bool stextkind(zstream *in);
// Give a text output the input's kind: with crlf each newline is written
// as CR LF. Work files and binary streams are not changed.
void settextkind(zstream *out, bool crlf);
// Write out what the buffer holds. False when that fails; failnum then
// names the record to report.
bool sflushout(zstream *s);
// Flush and close. False when buffered bytes could not be written or the
// close failed; *failnum then names the record to report.
bool sclose(zstream *s, uint16_t *failnum = nullptr);
// Flush every open write stream; used when the process ends.
void sflushall();

// Read one line, keeping its newline, storing at most size - 1 bytes and a
// terminator. Returns the count stored; 0 at the end of the input (eof is
// then set) or on a read error (err is then set), and then out is left as
// it was.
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

// Buffered file streams with the text and binary modes the program expects.
//
// Text input: the platform decides the input's kind. Where text streams
// pass bytes unchanged, the first line end decides: a CR LF there makes it
// a DOS text file, whose CR LF line ends are read as one newline; any
// other file passes unchanged. A Ctrl-Z that is the very last byte of a
// text input is an end-of-file mark. Text output writes each newline as
// CR LF when it is told to (settextkind). Work files (`workfile` streams) are
// the program's own and always pass bytes unchanged. Binary streams pass
// bytes unchanged.
#pragma once
#include <cstddef>
#include <cstdint>

// How newlines lie in the file: a text input's is undecided until its
// first line end has been seen.
enum class lineends : uint8_t { undecided, lf, crlf };

// A stream reads or writes, never both. Its state is what it was opened
// as, its line ends, two indicators for its callers (eof, err), and one
// window on its buffer.
struct zstream {
    int fd;
    const char *name;      // the file's name for messages
    bool writing;
    bool binary;           // mode had "b"
    bool workfile;         // a work file: no translation, no end-of-file mark
    lineends ends;         // crlf: CR LF in the file is one newline here
    bool eof;              // a read found nothing left: the end-of-file indicator
    bool err;              // a read or write failed; nothing more is read or written
    bool stale;            // writing: the file still holds what it held before the open
    unsigned char *buf;
    size_t cap;
    bool shared;           // buf is a share of the closed input's buffer (sreadshares)
    // Reading: buf[pos, lim) is ready to deliver, and buf[lim, end) has
    // been read but is held back (a Ctrl-Z that ends what the file has
    // given so far, until it is known whether the file ends with it).
    // atend: the file has given its last byte. Writing: buf[0, end) waits
    // for the file.
    size_t pos, lim, end;
    bool atend;
    // Binary output: the numbers of the records in the buffer and where
    // each ends, so that a failed write names the first one lost.
    uint16_t *tracknum;
    uint32_t *trackend;
    size_t tracked;
    uint16_t lastnum;      // number of the last record handed to a write stream
    uint16_t failnum;      // number of the record a failed write is reported for
};

// Open a named file with "r", "rb", "w" or "wb"; "w" creates it when it is
// missing but empties nothing yet: a file keeps its bytes until the first
// of the stream's bytes reaches it, and is emptied then, or at a close that
// wrote nothing. Only regular files are emptied: a device or a FIFO is
// written as it is. Null when the file cannot be opened, or is a
// directory; a stream that cannot get its memory ends the program with the
// memory message.
zstream *sopen(const char *path, const char *mode, const char *name);
// Work files. Create one for writing ("w" or "wb"), removing what has the
// name (a planted link included) and making the file anew, private to the
// user; *readfd gets a descriptor of it for reading it back, which stays
// open when the stream is closed. Null when it cannot be made.
zstream *screatework(const char *path, const char *mode, int *readfd);
// A work file read back ("r" or "rb") from its start, through the
// descriptor readfd kept since its creation; the stream takes the
// descriptor and closes it. Null when it cannot be set back to its start.
zstream *sreadwork(int readfd, const char *mode, const char *name);
// Work files need no new memory once the records have taken it: the
// memory that a work file is written through (in mode "w" or "wb") is
// taken by sworkmemory, before the first record is read, and each work
// file written reuses it once the one before is closed; the work
// files read back share the buffer of the input, once it is closed:
// sreadshares(count) cuts it into count equal shares (each at least a
// whole record, for at most READSHARES files), one for each work file
// that sreadwork opens from then on. Without it, or with the input still
// open, sreadwork gives a buffer of its own.
constexpr int READSHARES = 16;
void sworkmemory(const char *mode);
void sreadshares(int count);
// Whether a text input has CR LF line ends; decided once, from what the
// first read brings.
bool stextkind(zstream *in);
// Give a text output the input's kind: with crlf each newline is written
// as CR LF. Work files and binary streams are not changed.
void settextkind(zstream *out, bool crlf);

// Flush and close; a file still unwritten is emptied. False when buffered
// bytes could not be written, the file could not be emptied or the close
// failed; *failnum then names the record to report.
bool sclose(zstream *s, uint16_t *failnum = nullptr);

// Read one line, keeping its newline, storing at most size - 1 bytes and a
// terminator. A NUL byte ends the line too: it is then the last byte
// stored. Bytes of out after the terminator may change. Returns the count
// stored; 0 at the end of the input (eof is then set) or on a read error
// (err is then set), and then out is left as it was.
size_t sgets(zstream *s, char *out, size_t size);
// Read up to n bytes; returns the count. Fewer than n only at the end of
// the input (eof set when nothing at all was read) or on an error.
size_t sread(zstream *s, char *out, size_t n);

// Put a text record through the buffer. False on a failed write.
bool sputs(zstream *s, const char *text, size_t len, uint16_t num);
// Put a binary record of n bytes through the buffer. It is held there as
// if it had been written on its own: a failed write names the first record
// that did not reach the file, and swriteheld writes it out before
// anything shows. False on a failed write.
bool sputblock(zstream *s, const char *data, size_t n, uint16_t num);

// The three reasons to write a buffer out before it is full or closed:
// Binary records held back reach their files before anything shows
// outside (a progress piece, a message, a deleted work file). progress()
// and die() call it first. False when a write failed; heldfailure
// (common/progress.h) then names the first record that did not reach its
// file.
bool swriteheld();
// What one stream holds, now, so that its file's size can be taken (a
// run's, as it is spilled). False when that fails; failnum then names the
// record to report.
bool sflush(zstream *s);

// For the program's way out: one of the streams still open; null when
// none is.
zstream *sanyopen();
// Close a stream as an error ends the program: what its buffer holds is
// written, but a file that got nothing keeps what it held. False when a
// write or the close failed.
bool sabandon(zstream *s);
// Free the memory the streams keep between streams (the work files'
// buffers, the closed input's), once every stream is closed: the way out.
void releasestreams();

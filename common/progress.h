// The progress line: words and dots on standard output, without line ends.
#pragma once

// Print a progress piece on standard output at once. False, with nothing
// shown, when records held back could not be written first (beforeshow):
// the caller then ends the program with dieheld (common/die.h).
[[nodiscard]] bool progress(const char *text);

// The first record that did not reach its file when held records were
// written out before something showed: its number as shown, from 1, and
// the file's name.
struct heldrecord {
    unsigned number;
    const char *name;
};
extern heldrecord heldfailure;

// Called before a progress piece or an error message shows. The streams
// set it once they may hold binary records back (platform/stream.h,
// swriteheld): every record written before a piece or a message then
// reaches its file before that shows. False when one could not be
// written, heldfailure telling which.
extern bool (*beforeshow)();

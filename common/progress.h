// The progress line: words and dots on standard output, without line ends.
#pragma once

// Print a progress piece on standard output at once.
void progress(const char *text);

// Called before a progress piece or an error message shows. The streams
// set it once they may hold binary records back (platform/stream.h,
// swriteheld): every record written before a piece or a message then
// reaches its file before that shows.
extern void (*beforeshow)();

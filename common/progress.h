// The progress line: words and dots on standard output, without line ends.
#pragma once

// Print a progress piece on standard output at once.
void progress(const char *text);

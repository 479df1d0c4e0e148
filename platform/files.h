// Files by name: work files, deletion and identity.
#pragma once

// Create a work file anew for writing, private to the user: whatever has
// the name (a planted link included) is removed first. A descriptor, or
// -1 when it cannot be created.
int createworkfile(const char *path);
// Open a work file for reading, never through a link; -1 on failure.
int openworkfile(const char *path);
// Delete a file by name; the result is not reported.
void deletefile(const char *name);
// Whether the open file and the named file are one and the same file.
bool samefile(int fd, const char *path);

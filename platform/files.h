// Files by name: work files, deletion and identity.
#pragma once
#include <cstdint>

// The separator that joins a directory and a name.
extern const char DIRSEP;
// Whether the file system ignores the case of names; files are then
// opened and created under the upper-cased names, as typed otherwise.
extern const bool CASEBLIND;

// What makes a file itself, whatever its name: its volume and its index
// on that volume.
struct fileid {
    uint64_t volume;
    uint64_t index;
};

// Create a work file anew for writing, private to the user. What has the
// name already is removed first when it is a regular file or a link of
// this user's; anything else (another user's file, a directory, a device)
// makes the creation fail. A descriptor, or -1 when it cannot be created.
int createworkfile(const char *path);
// Open a work file for reading, never through a link and without waiting
// on what is not a regular file (a FIFO put in its place): such a name,
// like a link, gives -1.
int openworkfile(const char *path);
// Delete a file by name; the result is not reported.
void deletefile(const char *name);
// The identity of an open file; false when it cannot be had.
bool fileidentity(int fd, fileid *id);
// The size in bytes of an open file; false when it cannot be had.
bool filesize(int fd, uint64_t *size);
// Whether the open file and the named file are one and the same file.
bool samefile(int fd, const char *path);

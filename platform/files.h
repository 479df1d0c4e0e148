// Files: work files and their deletion, the size of an open file, and
// whether a name is an open file.
#pragma once
#include <cstddef>
#include <cstdint>

// The separator that joins a directory and a name.
extern const char DIRSEP;
// Whether the file system ignores the case of names; files are then
// opened and created under the upper-cased names, as typed otherwise.
extern const bool CASEBLIND;

// Create a work file anew, private to the user, for writing. What has the
// name already is removed first when it is a regular file or a link of
// this user's; anything else (another user's file, a directory, a device)
// makes the creation fail. On POSIX a file put there between the removal
// and the creation (by a sort with the same process id, in another PID
// namespace) is removed in turn and the creation tried again, up to 8
// times in all. A descriptor for writing, and in *kept a second one of
// the same file for reading it back, which stays open when the
// first is closed: a run is never reopened by name, so nothing done to the
// name changes what is read. -1 in both when either cannot be had (the
// descriptor limit); nothing is left at the name then.
int createworkfile(const char *path, int *kept);
// Close a kept descriptor that no stream has taken; the file stays.
void closekept(int kept);
// Set an open file's position back to its start; false when that fails.
bool rewindfile(int fd);
// Delete the work file at path, made by createworkfile, while the name
// still names the file kept open at kept: what another process has put at
// the name stays. Safe in a signal handler; the result is not reported.
void deleteworkfile(const char *path, int kept);
// Read up to len bytes of the work file kept open at kept, from byte
// offset on, as its records were written, leaving the descriptor's own
// position where it is, so that another thread may read the file in
// order through it meanwhile. The bytes read (0 at the end of the file),
// or -1 on an error and where the platform cannot (on Windows a work
// file's bytes are not its records: text work files translate line ends).
long readat(int kept, void *buf, size_t len, uint64_t offset);
// A second descriptor of the work file kept open at kept, that stays open
// when kept is closed (closekept closes it); -1 when none can be had.
int keepanother(int kept);
// The size in bytes of an open file; false when it cannot be had.
bool filesize(int fd, uint64_t *size);
// Whether the open file and the named file are one and the same file.
bool samefile(int fd, const char *path);
// Whether the named file, links followed, is a regular file that standard
// output or standard error writes to; a pipe, a terminal or a device there
// is never such a file.
bool isstdfile(const char *path);

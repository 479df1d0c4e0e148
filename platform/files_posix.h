// What a test build sets of the POSIX work files.
#pragma once

// Milliseconds to wait between clearing a work file's name and creating
// the file there; 0 but in a test build, which lets two sorts with one
// process id meet between the two.
extern unsigned createpause;

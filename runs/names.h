// Path names in four parts, the output's default name and the work-file
// names.
#pragma once
#include <string>

struct pathparts {
    std::string drive;  // a letter and a colon, or empty
    std::string dir;    // up to and including the last separator
    std::string base;   // at most 8 characters
    std::string ext;    // the dot and at most 3 more
};

// Split a path into its parts, the base cut to 8 characters and the
// extension to 4: whole UTF-8 characters where the path is valid UTF-8,
// else bytes; the parts hold as many bytes as their characters take.
pathparts splitpath(const std::string &path);
std::string joinpath(const pathparts &parts);
// Refuse a .BAK input, derive the output name, make the 64 work-file names.
// False when the derived output name is too long to hold.
bool makenames();

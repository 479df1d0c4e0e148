// Path names in four parts and the work-file names.
#pragma once
#include <cstddef>
#include <string_view>

// Each part is a view of the text it was taken from.
struct pathparts {
    std::string_view drive;  // a letter and a colon, or empty
    std::string_view dir;    // up to and including the last separator
    std::string_view base;   // at most 8 characters
    std::string_view ext;    // the dot and at most 3 more
};

// Split a path into its parts, the base cut to 8 characters and the
// extension to 4: whole UTF-8 characters where the path is valid UTF-8,
// else bytes; the parts hold as many bytes as their characters take.
pathparts splitpath(std::string_view path);
// Join the parts into out, of size bytes, terminated (cut short if need
// be); the length of the whole path, as snprintf counts it.
size_t joinpath(const pathparts &parts, char *out, size_t size);
// Make the 64 work-file names: the work directory (ZEPTEMP, TMP or TEMP,
// else the input's), SRT and the process id, the run number.
void makeworknames();

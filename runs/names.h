// Path names in four parts, the output's default name and the work-file
// names.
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
// Refuse a .BAK input, derive the output name, make the 64 work-file names.
// False when the derived output name is too long to hold.
bool makenames();

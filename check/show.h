// Bytes made readable in a failure's message: printable ASCII as it is,
// every other byte and the backslash as \xNN; newlines kept when asked.
#pragma once
#include <cstdio>
#include <string>

inline std::string showbytes(const std::string &text, bool newlines = false) {
    std::string s;
    for (unsigned char c : text) {
        if ((c >= 32 && c < 127 && c != '\\') || (newlines && c == '\n')) {
            s += char(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            s += hex;
        }
    }
    return s;
}

#include "runs/names.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/die.h"
#include "common/messages.h"
#include "common/settings.h"
#include "platform/files.h"
#include "platform/process.h"
#include "runs/spill.h"

// The length of the UTF-8 character that starts at text[i], or 0 when no
// well-formed one does (a stray continuation byte, an overlong form, a
// surrogate, a code point above U+10FFFF, a character cut short).
static size_t utf8length(const std::string &text, size_t i) {
    auto at = [&](size_t k) { return i + k < text.size() ? (unsigned char)text[i + k] : 0u; };
    unsigned lead = at(0);
    if (lead < 0x80) return 1;
    size_t n = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
             : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (n == 0) return 0;
    // The second byte's range shuts out the overlong forms, the
    // surrogates and what lies above U+10FFFF.
    unsigned low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    unsigned high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    if (at(1) < low || at(1) > high) return 0;
    for (size_t k = 2; k < n; k++)
        if (at(k) < 0x80 || at(k) > 0xBF) return 0;
    return n;
}

static bool validutf8(const std::string &text) {
    for (size_t i = 0; i < text.size();) {
        size_t n = utf8length(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// The first count characters of text: whole UTF-8 characters when
// inutf8 is set (text is then valid UTF-8), single bytes otherwise.
static std::string firstchars(const std::string &text, size_t count, bool inutf8) {
    if (!inutf8) return text.substr(0, count);
    size_t end = 0;
    for (; count > 0 && end < text.size(); count--) end += utf8length(text, end);
    return text.substr(0, end);
}

// A name in UTF-8, the Windows build's code page and that of most Linux
// names, is cut at whole characters, so that a cut name is still one the
// file system takes; any other name is cut by bytes.
pathparts splitpath(const std::string &path) {
    pathparts parts;
    std::string rest = path;
    if (rest.size() >= 2 && rest[1] == ':') {
        parts.drive = rest.substr(0, 2);
        rest = rest.substr(2);
    }
    size_t sep = rest.find_last_of("\\/");
    size_t dot = rest.find_last_of('.');
    size_t basestart = sep == std::string::npos ? 0 : sep + 1;
    parts.dir = rest.substr(0, basestart);
    bool hasext = dot != std::string::npos && dot >= basestart;
    size_t baseend = hasext ? dot : rest.size();
    bool inutf8 = validutf8(path);
    parts.base = firstchars(rest.substr(basestart, baseend - basestart), 8, inutf8);
    if (hasext) parts.ext = firstchars(rest.substr(dot), 4, inutf8);
    return parts;
}

std::string joinpath(const pathparts &parts) {
    std::string path;
    if (!parts.drive.empty()) path += parts.drive.substr(0, 1) + ":";
    if (!parts.dir.empty()) {
        path += parts.dir;
        char last = parts.dir.back();
        if (last != '\\' && last != '/') path += DIRSEP;
    }
    path += parts.base;
    if (!parts.ext.empty()) {
        if (parts.ext[0] != '.') path += '.';
        path += parts.ext;
    }
    return path;
}

static std::string upper(std::string text) {
    for (char &c : text)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return text;
}

// The first of ZEPTEMP, TMP and TEMP that is set, even to nothing.
static const char *workdirvalue() {
    for (const char *var : {"ZEPTEMP", "TMP", "TEMP"})
        if (const char *value = std::getenv(var)) return value;
    return nullptr;
}

bool makenames() {
    pathparts in = splitpath(intyped);
    if (upper(in.ext) == ".BAK") die(3, "%sCan't sort a file with extention .BAK\n", PREFIX);
    if (!sortopts.outgiven) {
        std::string out = joinpath({in.drive, in.dir, in.base, ".BAK"});
        if (out.size() >= size_t(PATHMAX)) return false;
        std::strcpy(outtyped, out.c_str());
        std::strcpy(outname, upper(out).c_str());
    }
    pathparts work = in;
    if (const char *value = workdirvalue()) {
        pathparts env = splitpath(value);
        work.drive = env.drive;
        work.dir = env.dir;
    }
    char base[32];
    std::snprintf(base, sizeof base, "SRT%5.5ld", processid());
    work.base = base;
    for (int n = 0; n < RUNSLOTS; n++) {
        char ext[8];
        std::snprintf(ext, sizeof ext, ".%3.3d", n);
        work.ext = ext;
        runname[n] = strdup(joinpath(work).c_str());
        if (!runname[n]) die(1, MSGNOMEMORY, PREFIX);
    }
    return true;
}

#include "runs/names.h"

#include <algorithm>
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
static size_t utf8length(std::string_view text, size_t i) {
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

static bool validutf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        size_t n = utf8length(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// The count bytes of text from at on (at and count within it).
static std::string_view piece(std::string_view text, size_t at, size_t count) {
    return std::string_view(text.data() + at, count);
}

// The first count characters of text: whole UTF-8 characters when
// inutf8 is set (text is then valid UTF-8), single bytes otherwise.
static std::string_view firstchars(std::string_view text, size_t count, bool inutf8) {
    if (!inutf8) return piece(text, 0, std::min(count, text.size()));
    size_t end = 0;
    for (; count > 0 && end < text.size(); count--) end += utf8length(text, end);
    return piece(text, 0, end);
}

// A name in UTF-8, the Windows build's code page and that of most Linux
// names, is cut at whole characters, so that a cut name is still one the
// file system takes; any other name is cut by bytes.
pathparts splitpath(std::string_view path) {
    pathparts parts;
    std::string_view rest = path;
    if (rest.size() >= 2 && rest[1] == ':') {
        parts.drive = piece(rest, 0, 2);
        rest.remove_prefix(2);
    }
    size_t sep = rest.find_last_of("\\/");
    size_t dot = rest.find_last_of('.');
    size_t basestart = sep == std::string_view::npos ? 0 : sep + 1;
    parts.dir = piece(rest, 0, basestart);
    bool hasext = dot != std::string_view::npos && dot >= basestart;
    size_t baseend = hasext ? dot : rest.size();
    bool inutf8 = validutf8(path);
    parts.base = firstchars(piece(rest, basestart, baseend - basestart), 8, inutf8);
    if (hasext) parts.ext = firstchars(piece(rest, dot, rest.size() - dot), 4, inutf8);
    return parts;
}

size_t joinpath(const pathparts &parts, char *out, size_t size) {
    size_t n = 0;
    auto put = [&](std::string_view text) {
        if (n + 1 < size && !text.empty())
            std::memcpy(out + n, text.data(), std::min(text.size(), size - 1 - n));
        n += text.size();
    };
    if (!parts.drive.empty()) {
        put(piece(parts.drive, 0, 1));
        put(":");
    }
    if (!parts.dir.empty()) {
        put(parts.dir);
        char last = parts.dir.back();
        if (last != '\\' && last != '/') put(std::string_view(&DIRSEP, 1));
    }
    put(parts.base);
    if (!parts.ext.empty()) {
        if (parts.ext[0] != '.') put(".");
        put(parts.ext);
    }
    if (size > 0) out[std::min(n, size - 1)] = 0;
    return n;
}

// The first of ZEPTEMP, TMP and TEMP that is set, even to nothing.
static const char *workdirvalue() {
    for (const char *var : {"ZEPTEMP", "TMP", "TEMP"})
        if (const char *value = std::getenv(var)) return value;
    return nullptr;
}

// The names are made without the C++ library's strings, which would
// throw when memory runs out. They differ in their extension only, so all
// are of one length, and one allocation holds them all; out of memory ends
// the program.
void makeworknames() {
    pathparts work = splitpath(intyped);
    if (const char *value = workdirvalue()) {
        pathparts env = splitpath(value);
        work.drive = env.drive;
        work.dir = env.dir;
    }
    char base[32];
    std::snprintf(base, sizeof base, "SRT%5.5ld", processid());
    work.base = base;
    work.ext = ".000";
    size_t size = joinpath(work, nullptr, 0) + 1;
    runnames = static_cast<char *>(std::malloc(size * RUNSLOTS));
    if (!runnames) die(1, MSGNOMEMORY, PREFIX);
    static_assert(RUNSLOTS <= 1000);
    for (int n = 0; n < RUNSLOTS; n++) {
        const char ext[] = {'.', char('0' + n / 100), char('0' + n / 10 % 10), char('0' + n % 10), 0};
        work.ext = ext;
        runname[n] = runnames + n * size;
        joinpath(work, runname[n], size);
    }
}

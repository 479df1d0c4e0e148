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
    parts.base = rest.substr(basestart, baseend - basestart).substr(0, 8);
    if (hasext) parts.ext = rest.substr(dot, 4);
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

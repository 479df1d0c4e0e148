/*
 * Settles the file names once parseargs has filled intyped: a .BAK input is refused in either case
 * of letters, and without a second name the output takes the input's path with .BAK as its
 * extension.
 */
#include "driver/outname.h"

#include <string_view>

#include "common/die.h"
#include "common/messages.h"
#include "common/settings.h"
#include "runs/names.h"

static char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

static bool isbak(std::string_view ext) {
    const char bak[] = ".BAK";
    if (ext.size() != 4) return false;
    for (size_t i = 0; i < 4; i++)
        if (upper(ext[i]) != bak[i]) return false;
    return true;
}

bool makenames() {
    pathparts in = splitpath(intyped);
    if (isbak(in.ext)) die(3, MSGBAK, PREFIX);
    if (!sortopts.outgiven) {
        if (joinpath({in.drive, in.dir, in.base, ".BAK"}, outtyped, PATHMAX) >= size_t(PATHMAX))
            return false;
        // The test follows the assignment, so the terminator is copied too.
        for (size_t i = 0; (outname[i] = upper(outtyped[i])) != 0; i++) {}
    }
    makeworknames();
    return true;
}

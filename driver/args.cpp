/*
 * Turns the argument list into the settings the rest of the run reads: options go into sortopts,
 * names into the name buffers. parseargs walks the arguments once and validate then judges the
 * combination, so a clash is found whatever order the options came in. Column keys and binary
 * records go on to the limit check and the width derivation, while plain lines and field keys keep
 * their default widths. Bad input ends the program through usage or die.
 */
#include "driver/args.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/die.h"
#include "common/endprogram.h"
#include "common/messages.h"
#include "common/settings.h"
#include "platform/files.h"

void usage() {
    std::fflush(stdout);
    std::fprintf(stderr, MSGUSAGE, PREFIX);
    std::fputs(MSGUSAGEBODY, stderr);
    endprogram(2);
}

// The number of an option from its third character on, modulo 65536.
static uint16_t readnumber(const char *text) {
    while (*text == ' ' || *text == '\t') text++;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    uint16_t value = 0;
    // Reading stops at the first character that is no digit, and no digits at all give 0. The cast
    // wraps at each step, so 70000 becomes 4464.
    for (; *text >= '0' && *text <= '9'; text++) value = uint16_t(value * 10 + (*text - '0'));
    return negative ? uint16_t(-value) : value;
}

static void upcase(char *text) {
    for (; *text; text++)
        if (*text >= 'a' && *text <= 'z') *text = char(*text - 'a' + 'A');
}

static void option(const char *arg) {
    if (arg[1] == '\0') usage(); // a switch character alone: no letter, no number after it
    uint16_t number = readnumber(arg + 2);
    switch (arg[1]) {
    case 'B': sortopts.noblanks = 1; break;
    case 'C': sortopts.nocase = 1; break;
    case 'D': sortopts.dedupe = 1; break;
    case 'F': sortopts.keys[0].pos = number; break;
    case 'I': sortopts.ignorews = 1; break;
    // The byte right after the letter, already upper-cased by parseargs, so /ma separates at A; a
    // bare /M stores 0, which means no field mode.
    case 'M': sortopts.separator = static_cast<unsigned char>(arg[2]); break;
    case 'N': sortopts.columns = 1; break;
    case 'O': sortopts.skipcount = number; break;
    case 'P': sortopts.keys[4].pos = number; break;
    case 'Q': sortopts.keys[3].pos = number; break;
    case 'R': sortopts.reverse = 1; break;
    case 'S': sortopts.keys[1].pos = number; break;
    case 'T': sortopts.keys[2].pos = number; break;
    case 'V': sortopts.verbose = 1; break;
    case 'W': sortopts.recwidth = number; break;
    default: usage();
    }
}

// Keep the name as typed for opening, and upper-cased for showing.
static void filename(char *arg, int *names) {
    if (*names == 2 || std::strlen(arg) >= size_t(PATHMAX)) usage();
    char *typed = *names == 0 ? intyped : outtyped;
    char *shown = *names == 0 ? inname : outname;
    // The copy must come before upcase, which changes arg in place; with CASEBLIND the upper-cased
    // name is the one kept for opening.
    if (!CASEBLIND) std::strcpy(typed, arg);
    upcase(arg);
    if (CASEBLIND) std::strcpy(typed, arg);
    std::strcpy(shown, arg);
    if (*names == 1) sortopts.outgiven = 1;
    ++*names;
}

static void conflict(bool clash, const char *pair) {
    if (clash) die(2, MSGCONFLICT, PREFIX, pair);
}

static void validate(int names) {
    const sortsettings &o = sortopts;
    conflict(o.columns && o.separator, "/N and /M");
    conflict(o.separator && o.recwidth, "/M and /W");
    conflict(o.recwidth && o.columns, "/W and /N");
    conflict(o.recwidth && o.dedupe, "/W and /D");
    conflict(o.recwidth && o.ignorews, "/W and /I");
    conflict(o.recwidth && o.nocase, "/W and /C");
    bool anykey = false;
    for (const keyspec &k : o.keys) {
        if (o.recwidth && k.pos > o.recwidth) die(2, MSGKEYOFFSET, PREFIX);
        anykey = anykey || k.pos != 0;
    }
    // Position 0 counts as no key, so /F0 alone does not satisfy /N or /M.
    if (!anykey && (o.columns || o.separator))
        die(2, MSGNOKEY, PREFIX);
    if (names == 0) usage();
}

static void checklimits() {
    if (sortopts.recwidth > MAXLINE) die(6, MSGLIMIT, PREFIX, LIMITRECWIDTH, MSGTOOWIDE);
    for (int k = 0; k < 5; k++)
        if (sortopts.keys[k].pos > MAXLINE) die(6, MSGLIMIT, PREFIX, LIMITKEY[k], MSGTOOWIDE);
}

void derivewidths() {
    uint16_t deflt = sortopts.recwidth ? sortopts.recwidth : MAXLINE;
    for (keyspec &key : sortopts.keys) {
        // One above the highest 16-bit position, so it marks that nothing lies beyond the key.
        // Otherwise the key reaches to the nearest higher mark: with /W80, keys at 10 and 30 get
        // widths 20 and 50, and those left at 0 get 10. Equal positions do not bound each other.
        unsigned next = 0x10000;
        for (const keyspec &other : sortopts.keys)
            if (other.pos > key.pos && other.pos < next) next = other.pos;
        if (sortopts.recwidth > key.pos && sortopts.recwidth < next) next = sortopts.recwidth;
        key.width = next == 0x10000 ? deflt : uint16_t(next - key.pos);
    }
}

void parseargs(int16_t argc, char **argv) {
    int names = 0;
    bool optionsended = false;
    for (int i = 1; i < argc; i++) {
        char *arg = argv[i];
        // Only the first -- is dropped; whatever follows is a name, even with a leading / or -.
        if (!optionsended && std::strcmp(arg, "--") == 0) {
            optionsended = true;
        } else if (!optionsended && (arg[0] == '/' || arg[0] == '-')) {
            upcase(arg);
            option(arg);
        } else {
            filename(arg, &names);
        }
    }
    validate(names);
    if (!sortopts.columns && !sortopts.recwidth) return;
    checklimits();
    derivewidths();
}

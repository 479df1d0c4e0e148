#include "common/settings.h"

#include <cstring>
#include <initializer_list>

// The run's counters start at 0; no option is given, and every key stands
// at position 0 and is as wide as a line until the command line says more.
static constexpr sortsettings DEFAULTS = {
    .exchanges = 0, .blanks = 0, .dupes = 0, .recsread = 0,
    .separator = 0, .reverse = 0, .ignorews = 0,
    .keys = {{0, MAXLINE}, {0, MAXLINE}, {0, MAXLINE}, {0, MAXLINE}, {0, MAXLINE}},
    .skipcount = 0, .dedupe = 0, .nocase = 0, .noblanks = 0, .verbose = 0, .columns = 0,
    .recwidth = 0, .outgiven = 0,
};
sortsettings sortopts = DEFAULTS;

char inname[PATHMAX];
char outname[PATHMAX];
char intyped[PATHMAX];
char outtyped[PATHMAX];

char readmode[4] = "r";
char writemode[4] = "w";

void startsettings() {
    sortopts = DEFAULTS;
    for (char *name : {inname, outname, intyped, outtyped}) std::memset(name, 0, PATHMAX);
    std::strcpy(readmode, "r");
    std::strcpy(writemode, "w");
}

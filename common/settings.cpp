#include "common/settings.h"

// No option is given, and every key stands at position 0 and is as wide
// as a line until the command line says more.
sortsettings settableopts = {
    .separator = 0, .reverse = 0, .ignorews = 0,
    .keys = {{0, MAXLINE}, {0, MAXLINE}, {0, MAXLINE}, {0, MAXLINE}, {0, MAXLINE}},
    .skipcount = 0, .dedupe = 0, .nocase = 0, .noblanks = 0, .verbose = 0, .columns = 0,
    .recwidth = 0, .outgiven = 0,
};

char inname[PATHMAX];
char outname[PATHMAX];
char intyped[PATHMAX];
char outtyped[PATHMAX];

char readmode[4] = "r";
char writemode[4] = "w";

/*
 * Defines the state that the phases share: settings, file names and modes, the two streams and the
 * message table.
 */
#include "driver/sortopts.h"

// The values are positional, so they must follow sortsettings' field order.
sortsettings sortopts = {
    0, 0, 0, 0, 0, 0, 0,
    {{0, MAXLINE}, {0, MAXLINE}, {0, MAXLINE}, {0, MAXLINE}, {0, MAXLINE}},
    0, 0, 0, 0, 0, 0, 0, 0,
};

char inname[PATHMAX];
char outname[PATHMAX];
char intyped[PATHMAX];
char outtyped[PATHMAX];

char readmode[4] = "r";
char writemode[4] = "w";
zstream *instream;
zstream *outstream;

const char *const msgtable[6] = {
    "\nCouldn't open file \"%s\" for temporary use.\n",
    "ZEPHRA: ",
    "ZEPHRA: Can't write record %u in file %s\n",
    "ZEPHRA: Can't write line %u in file %s\n",
    " is wider than maximum record length",
    "%sCan't have both %s\n",
};

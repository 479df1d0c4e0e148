#include "common/settings.h"

// No option is given: the record's own starting values.
constinit sortsettings settableopts{};

char inname[PATHMAX];
char outname[PATHMAX];
char intyped[PATHMAX];
char outtyped[PATHMAX];

char readmode[4] = "r";
char writemode[4] = "w";

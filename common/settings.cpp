#include "common/settings.h"

#include <cstring>
#include <initializer_list>

// No option is given: the record's own starting values.
constinit sortsettings settableopts{};

char inname[PATHMAX];
char outname[PATHMAX];
char intyped[PATHMAX];
char outtyped[PATHMAX];

char readmode[4] = "r";
char writemode[4] = "w";

void startsettings() {
    settableopts = sortsettings{};
    for (char *name : {inname, outname, intyped, outtyped}) std::memset(name, 0, PATHMAX);
    std::strcpy(readmode, "r");
    std::strcpy(writemode, "w");
}

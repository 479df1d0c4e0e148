/*
 * Prints the settings that parseargs left in sortopts and the name buffers, so it must run after
 * it. showsettings writes the file names, showflags the options in force and showkeys the keys,
 * and one flush at the end sends it all out.
 */
#include "driver/summary.h"

#include <cstdio>

#include "common/settings.h"

static void showflags() {
    if (sortopts.dedupe) std::puts("Removing duplicate lines");
    if (sortopts.noblanks) std::puts("Removing blank lines");
    if (sortopts.nocase) std::puts("Case insensitive sort");
    if (sortopts.reverse) std::puts("Backwards sort order");
    if (sortopts.ignorews) std::puts("Ignore leading whitespace");
    if (sortopts.verbose) std::puts("Verbose mode");
}

static void showkeys() {
    static const char *const keypiece[5] = {" Key 1 = %4u   ", " Key 2 = %4u   ", " Key 3 = %4u   ",
                                            " Key 4 = %4u   ", " Key 5 = %4u"};
    static const char *const widthpiece[5] = {"\nWidth 1= %4u   ", "Width 2= %4u   ",
                                              "Width 3= %4u   ", "Width 4= %4u   ",
                                              "Width 5= %4u\n"};
    // validate lets at most one of the two modes through, so without columns it is field mode.
    // Binary mode excludes both, and its keys aren't listed.
    if (sortopts.columns || sortopts.separator) {
        std::printf("Sorting by %s\n", sortopts.columns ? "columns" : "keys");
        for (int k = 0; k < 5; k++)
            if (sortopts.keys[k].pos) std::printf(keypiece[k], unsigned(sortopts.keys[k].pos));
    }
    // Only column mode shows widths here: derivewidths doesn't run for separated fields.
    if (sortopts.columns)
        for (int k = 0; k < 5; k++)
            if (sortopts.keys[k].pos) std::printf(widthpiece[k], unsigned(sortopts.keys[k].width));
}

void showsettings() {
    std::printf("Sorting file \"%s\" into \"%s\"\n", inname, outname);
    showflags();
    showkeys();
    if (sortopts.recwidth)
        std::printf("Binary mode - record width is %d byte%s\n", int(sortopts.recwidth),
                    sortopts.recwidth > 1 ? "s" : "");
    std::putchar('\n');
    std::fflush(stdout);
}

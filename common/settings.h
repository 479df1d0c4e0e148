// The settings record, the file names and the file modes: what every room
// of the program reads.
#pragma once
#include <cstdint>

#include "common/limits.h"  // MAXRECS

constexpr uint16_t MAXLINE = 2047;   // size of the line buffer; longest key position
constexpr int PATHMAX = 4096;        // longest file name held, terminator included

// One sort key: its position (field, column or byte offset) and width.
struct keyspec {
    uint16_t pos;
    uint16_t width;
};

// The settings, each 0 (not given) until the command line says more, but
// for the keys' widths.
struct sortsettings {
    unsigned char separator;  // /M field separator; 0: no field mode
    uint8_t reverse;          // /R
    uint8_t ignorews;         // /I
    // /F /S /T /Q /P: every key stands at position 0 and is as wide as a
    // line until the command line says more.
    keyspec keys[5] = {{0, MAXLINE}, {0, MAXLINE}, {0, MAXLINE}, {0, MAXLINE}, {0, MAXLINE}};
    uint16_t skipcount;       // /O
    uint8_t dedupe;           // /D
    uint8_t nocase;           // /C
    uint8_t noblanks;         // /B
    uint8_t verbose;          // /V
    uint8_t columns;          // /N
    uint16_t recwidth;        // /W; 0: text lines
    uint8_t outgiven;         // a second file name was given
};

// The settings record itself, written by the reading of the command line
// (driver/args.cpp) and by nothing after it.
extern sortsettings settableopts;
// The settings as the rest of the program reads them: a view that cannot
// write, bound at build time, so a read costs what a read of the record
// costs.
inline constexpr const sortsettings &sortopts = settableopts;

// Names as shown (upper-cased) and as typed (used to open the files).
extern char inname[PATHMAX];
extern char outname[PATHMAX];
extern char intyped[PATHMAX];
extern char outtyped[PATHMAX];

// Modes of the input and of reading runs back ("r"), and of the output and
// the runs ("w"); "b" is appended in binary mode.
extern char readmode[4];
extern char writemode[4];

// Every setting, name and mode as before the command line is read, the
// counters at 0: the start of a run.
void startsettings();

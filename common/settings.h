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

struct sortsettings {
    uint32_t exchanges;       // exchanges made by the in-memory sort
    uint32_t blanks;          // blank lines removed
    uint32_t dupes;           // duplicate records removed
    uint32_t recsread;        // records read from the input
    unsigned char separator;  // /M field separator; 0: no field mode
    uint8_t reverse;          // /R
    uint8_t ignorews;         // /I
    keyspec keys[5];          // /F /S /T /Q /P
    uint16_t skipcount;       // /O
    uint8_t dedupe;           // /D
    uint8_t nocase;           // /C
    uint8_t noblanks;         // /B
    uint8_t verbose;          // /V
    uint8_t columns;          // /N
    uint16_t recwidth;        // /W; 0: text lines
    uint8_t outgiven;         // a second file name was given
};

extern sortsettings sortopts;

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

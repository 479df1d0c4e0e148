// Every message text of the program. Each is a constant array, named where
// it is used, so that the compiler checks the arguments of every
// printf-style use against its format (a text reached through a table of
// pointers is checked by some compilers and not by others).
#pragma once

// The prefix of every error message that begins with %s, and of the
// usage text's first line.
inline constexpr char PREFIX[] = "ZEPHRA: ";

// The texts that several phases share (and PREFIX above).
inline constexpr char MSGTEMPFILE[] = "\nCouldn't open file \"%s\" for temporary use.\n";
inline constexpr char MSGWRITEREC[] = "ZEPHRA: Can't write record %u in file %s\n";
inline constexpr char MSGWRITELINE[] = "ZEPHRA: Can't write line %u in file %s\n";
inline constexpr char MSGTOOWIDE[] = " is wider than maximum record length";
inline constexpr char MSGCONFLICT[] = "%sCan't have both %s\n";

// The usage text: its first line takes the prefix.
inline constexpr char MSGUSAGE[] = "Usage:\t%s <infile> [<outfile>] [<options>]\n";
inline constexpr char MSGUSAGEBODY[] =
    "\tif <outfile> is unspecified, <infile> will be rewritten as .BAK\n\n"
    "\t<options> are:\n"
    "\t\t/F# specify first key field number\n"
    "\t\t/S# specify second key field number\n"
    "\t\t/T# specify third key field number\n"
    "\t\t/Q# specify fourth key field number\n"
    "\t\t/P# specify fifth key field number\n"
    "\t\t/Mc specify field separation character\n"
    "\t\t/N  reguard key numbers as column numbers\n\n"
    "\t\t/B  remove blank lines\n"
    "\t\t/C  case insensitive sort\n"
    "\t\t/D  remove duplicate lines\n"
    "\t\t/I  ignore leading whitespace\n"
    "\t\t/On leave first n records of file in order\n"
    "\t\t/R  sort in reverse order\n"
    "\t\t/V  display sort stats\n"
    "\t\t/W# specify record width and use binary mode";

// The command line.
inline constexpr char MSGKEYOFFSET[] = "%skey offset is greater than recwidth.\n";
inline constexpr char MSGNOKEY[] = "%smust have at least one field with /N or /M\n";
// A limit passed: the prefix, the name of what passed it, MSGTOOWIDE.
inline constexpr char MSGLIMIT[] = "%s%s%s\n";
inline constexpr char LIMITRECWIDTH[] = "recwidth";
inline constexpr const char *LIMITKEY[5] = {"firstkey", "secondkey", "thirdkey", "fourthkey",
                                            "fifthkey"};

// The files.
inline constexpr char MSGNOMEMORY[] = "%sNot enough memory\n";
inline constexpr char MSGBAK[] = "%sCan't sort a file with extention .BAK\n";
inline constexpr char MSGNOINPUT[] = "%sCan't open file \"%s\" for input.\n";
inline constexpr char MSGNOOUTPUT[] = "%sCouldn't open file \"%s\" for output.\n";
inline constexpr char MSGSAMEFILE[] = "%sOutput file \"%s\" is the input file.\n";
inline constexpr char MSGSTDFILE[] = "%sOutput file \"%s\" is also standard output or standard error.\n";
inline constexpr char MSGCANTREAD[] = "%sCan't read file \"%s\".\n";
inline constexpr char MSGNOSTDSTREAM[] =
    "%sA standard stream is closed and \"/\" cannot be opened in its place.\n";

// The records read.
inline constexpr char MSGSHORTRECORD[] =
    "\n%sRecord %lu was incompletely read, only %u of %u bytes.\n";
inline constexpr char MSGNULLINE[] = "%sInput line %lu contains a NUL character.\n";
inline constexpr char MSGLONGLINE[] = "%sInput line %lu exceeds %u characters.\n";
inline constexpr char MSGSKIPSHORT[] = "%sthere weren't enough input records to skip %u\n";

// The runs.
inline constexpr char MSGRUNBUFFER[] = "%sCouldn't setup temporary buffer #%d\n";
inline constexpr char MSGTOOMANYRUNS[] = "%sToo many temporary files!  Can't sort.\n";

// The message texts. Each is a constant array, so that the compiler checks
// the arguments of every printf-style use against its format.
#pragma once

// The prefix of every error message that begins with %s.
inline constexpr char PREFIX[] = "ZEPHRA: ";

// The six texts shared across the program, in their table order.
inline constexpr char MSGTEMPFILE[] = "\nCouldn't open file \"%s\" for temporary use.\n";
inline constexpr char MSGWRITEREC[] = "ZEPHRA: Can't write record %u in file %s\n";
inline constexpr char MSGWRITELINE[] = "ZEPHRA: Can't write line %u in file %s\n";
inline constexpr char MSGTOOWIDE[] = " is wider than maximum record length";
inline constexpr char MSGCONFLICT[] = "%sCan't have both %s\n";

inline constexpr const char *msgtable[6] = {
    MSGTEMPFILE, PREFIX, MSGWRITEREC, MSGWRITELINE, MSGTOOWIDE, MSGCONFLICT,
};

// Messages of one room each.
inline constexpr char MSGNOMEMORY[] = "%sNot enough memory\n";
inline constexpr char MSGNOINPUT[] = "%sCan't open file \"%s\" for input.\n";
inline constexpr char MSGNOOUTPUT[] = "%sCouldn't open file \"%s\" for output.\n";
inline constexpr char MSGSAMEFILE[] = "%sOutput file \"%s\" is the input file.\n";
inline constexpr char MSGCANTREAD[] = "%sCan't read file \"%s\".\n";

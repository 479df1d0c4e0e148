// The one way an error ends the program: one message on standard error,
// then the exit code, through endprogram (common/endprogram.h).
#pragma once

// Write the records held back (beforeshow), flush standard output, print
// the message on standard error and end. Should a held record fail, its
// write message and exit code 5 replace the message and the code.
[[noreturn]] void die(int code, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// End with the write message of heldfailure (common/progress.h), exit
// code 5: a progress piece found that held records could not be written.
[[noreturn]] void dieheld();

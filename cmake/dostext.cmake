# Writes a text file for Windows, with CR LF line ends: IN as it is, or a
# manual page laid out as plain text when GROFF names the formatter.
#   cmake -DIN=zephra.1 -DOUT=zephra.txt [-DGROFF=/usr/bin/groff] -P dostext.cmake
if(GROFF)
  execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou ${IN}
                  OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${GROFF} could not lay out ${IN}")
  endif()
else()
  file(READ ${IN} text)
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")

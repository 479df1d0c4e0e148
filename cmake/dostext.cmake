# Writes a text file for Windows: CR LF line ends, pure ASCII, at most 80
# columns, so that every Notepad and a console's "type" show it right.
# IN is a plain text file, whose @VERSION@ becomes VERSION; or, when GROFF
# names the formatter, a manual page, laid out as the Windows manual
# (register Zw) without hyphenation, justification or emphasis.
#   cmake -DIN=zephra.1 -DOUT=zephra.txt [-DGROFF=/usr/bin/groff] [-DVERSION=1.11]
#         -P dostext.cmake
cmake_policy(VERSION 3.25)
if(GROFF)
  execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou -rZw=1 -rHY=0 ${IN}
                  OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${GROFF} could not lay out ${IN}")
  endif()
else()
  file(READ ${IN} text)
  string(REPLACE "@VERSION@" "${VERSION}" text "${text}")
endif()
string(REPLACE "\r\n" "\n" text "${text}")
if(text MATCHES "[^\n -~]")
  message(FATAL_ERROR "${IN} holds a byte that is not printable ASCII (a tab, a control character or a non-ASCII byte)")
endif()
# One list entry a line, for measuring: the characters that a list treats
# as its own become other ones first.
string(REGEX REPLACE "[][;\\]" "x" lines "${text}")
string(REPLACE "\n" ";" lines "${lines}")
set(number 0)
foreach(line IN LISTS lines)
  math(EXPR number "${number} + 1")
  string(LENGTH "${line}" width)
  if(width GREATER 80)
    message(FATAL_ERROR "line ${number} of the text from ${IN} is ${width} columns wide, more than 80")
  endif()
endforeach()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")

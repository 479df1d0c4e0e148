# Reads the version resource of a Windows program back with windres and
# checks what Explorer and PowerShell show of it: the numbers and the texts.
#   cmake -DWINDRES=... -DEXE=zephra.exe -DVERSION=1.11 -P versioninfo.cmake
execute_process(COMMAND ${WINDRES} -i ${EXE} -O rc
                OUTPUT_VARIABLE rc RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${WINDRES} could not read the resources of ${EXE}")
endif()
string(REPLACE "." ", " numbers "${VERSION}")
set(expected
  " FILEVERSION ${numbers}, 0, 0\n"
  " PRODUCTVERSION ${numbers}, 0, 0\n"
  " FILETYPE 0x1\n"
  "    BLOCK \"040904B0\"\n"
  "      VALUE \"CompanyName\", \"zephra developers\"\n"
  "      VALUE \"FileDescription\", \"zephra: sort text lines or fixed-width records\"\n"
  "      VALUE \"FileVersion\", \"${VERSION}\"\n"
  "      VALUE \"LegalCopyright\", \"Copyright (C) 2026 zephra developers\"\n"
  "      VALUE \"OriginalFilename\", \"zephra.exe\"\n"
  "      VALUE \"ProductName\", \"zephra\"\n"
  "      VALUE \"ProductVersion\", \"${VERSION}\"\n"
  "    VALUE \"Translation\", 0x409, 1200\n")
set(missing "")
foreach(line IN LISTS expected)
  string(FIND "${rc}" "${line}" at)
  if(at EQUAL -1)
    string(APPEND missing "${line}")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "the version resource of ${EXE} lacks:\n${missing}\nit holds:\n${rc}")
endif()

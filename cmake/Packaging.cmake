# Install rules and the packages: a zip for Windows (zephra.exe, the README
# and the manual as text files), a Debian package elsewhere. Included from
# the top-level CMakeLists.txt once the zephra target exists.
if(WIN32)
  find_program(ZEPHRA_GROFF groff)
  if(NOT ZEPHRA_GROFF)
    message(FATAL_ERROR "the Windows build needs groff for the manual as text (scripts/deps.sh windows)")
  endif()
  set(docdir ${PROJECT_BINARY_DIR}/doc)
  set(dostext ${PROJECT_SOURCE_DIR}/cmake/dostext.cmake)
  add_custom_command(OUTPUT ${docdir}/README.txt ${docdir}/zephra.txt
    COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/README.md -DOUT=${docdir}/README.txt
            -P ${dostext}
    COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/zephra.1 -DOUT=${docdir}/zephra.txt
            -DGROFF=${ZEPHRA_GROFF} -P ${dostext}
    DEPENDS ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/zephra.1 ${dostext})
  add_custom_target(zephra-docs ALL DEPENDS ${docdir}/README.txt ${docdir}/zephra.txt)

  install(TARGETS zephra RUNTIME DESTINATION .)
  install(FILES ${docdir}/README.txt ${docdir}/zephra.txt DESTINATION .)
  set(CPACK_PACKAGE_NAME zephra)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME zephra-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_STRIP_FILES ON)
  include(CPack)
  return()
endif()

include(GNUInstallDirs)

install(TARGETS zephra RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/zephra.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_PACKAGE_NAME zephra)
set(CPACK_PACKAGE_VENDOR "zephra developers")
set(CPACK_PACKAGE_CONTACT "zephra developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "command-line sort of text lines or fixed-width binary records")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY zephra)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "zephra developers")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# dpkg-shlibdeps works out the libc6 and libstdc++6 versions the binary
# needs; where it is missing, name the two packages outright.
find_program(ZEPHRA_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(ZEPHRA_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6")
endif()

include(CPack)

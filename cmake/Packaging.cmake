# Install rules and the packages: a zip for Windows (zephra.exe, its README
# and the manual as text files for the Windows console), a Debian package
# elsewhere. Included from the top-level CMakeLists.txt once the zephra
# target exists.
if(WIN32)
  find_program(ZEPHRA_GROFF groff)
  if(NOT ZEPHRA_GROFF)
    message(FATAL_ERROR "the Windows build needs groff for the manual as text (scripts/deps.sh windows)")
  endif()
  set(docdir ${PROJECT_BINARY_DIR}/doc)
  set(dostext ${PROJECT_SOURCE_DIR}/cmake/dostext.cmake)
  set(readme ${PROJECT_SOURCE_DIR}/docs/windows-readme.txt)
  add_custom_command(OUTPUT ${docdir}/README.txt ${docdir}/zephra.txt
    COMMAND ${CMAKE_COMMAND} -DIN=${readme} -DOUT=${docdir}/README.txt
            -DVERSION=${PROJECT_VERSION} -P ${dostext}
    COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/zephra.1 -DOUT=${docdir}/zephra.txt
            -DGROFF=${ZEPHRA_GROFF} -P ${dostext}
    DEPENDS ${readme} ${PROJECT_SOURCE_DIR}/zephra.1 ${dostext})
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

# Who answers for the Debian package: the Maintainer field and the
# changelog's signature. Replace the placeholder address for a real release.
set(ZEPHRA_MAINTAINER "zephra developers <zephra@example.org>" CACHE STRING
    "Name and address of the Debian package's maintainer")

# Debian installs manual pages and changelogs compressed with gzip -9n (no
# name or time stamp inside, so that the package builds the same each time).
find_program(ZEPHRA_GZIP gzip REQUIRED)
set(docdir ${PROJECT_BINARY_DIR}/doc)
configure_file(${PROJECT_SOURCE_DIR}/cmake/deb/changelog.in ${docdir}/changelog @ONLY)
add_custom_command(OUTPUT ${docdir}/zephra.1.gz ${docdir}/changelog.gz
  COMMAND ${ZEPHRA_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/zephra.1 > ${docdir}/zephra.1.gz
  COMMAND ${ZEPHRA_GZIP} -9n -c ${docdir}/changelog > ${docdir}/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/zephra.1 ${docdir}/changelog
  VERBATIM)
add_custom_target(zephra-docs ALL DEPENDS ${docdir}/zephra.1.gz ${docdir}/changelog.gz)

install(TARGETS zephra RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${docdir}/zephra.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/deb/copyright ${docdir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The lintian override means something in a package only: it is a component
# of its own that a plain "cmake --install" leaves out and the package takes.
install(FILES ${PROJECT_SOURCE_DIR}/cmake/deb/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME zephra
        COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_PACKAGE_NAME zephra)
set(CPACK_PACKAGE_VENDOR "zephra developers")
set(CPACK_PACKAGE_CONTACT "${ZEPHRA_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "command-line sort of text lines or fixed-width binary records")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"zephra sorts the records of one file into another: text lines, or
fixed-width binary records. The order is the whole record byte by byte,
or up to five keys (columns, fields split by a chosen character, or byte
offsets), with case folding, leading-whitespace skipping, reverse order,
blank and duplicate removal and statistics. Input larger than one
in-memory batch is sorted into runs on disk and merged.
.
It is made for batch files and scripts: its options, messages and exit
codes stay the same from one release to the next.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY zephra)
set(CPACK_GENERATOR DEB)
# One package of both components: the files of every install (component
# Unspecified) and the override.
set(CPACK_COMPONENTS_ALL Unspecified debian)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZEPHRA_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# dpkg-shlibdeps (package dpkg-dev, scripts/deps.sh) reads the libraries
# the binary needs and the lowest versions of them; the release build
# links the C++ library in, so that is libc6 alone. Without the tool,
# libc6 unversioned.
find_program(ZEPHRA_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(ZEPHRA_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  message(WARNING "dpkg-shlibdeps not found (package dpkg-dev): the Debian package's Depends will carry no versions")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
endif()

include(CPack)

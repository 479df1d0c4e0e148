# Install rules and the Debian package. Included from the top-level
# CMakeLists.txt once the zephra target exists.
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

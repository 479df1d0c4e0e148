# Cross-builds for 64-bit Windows with Debian's mingw-w64 (posix thread
# model, so std::thread works), linked statically: the .exe needs no DLL
# besides those of Windows itself.
# Use: cmake -S . -B build/win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# The tests of the Linux build tree run the .exe under Wine (-DZEPHRA_WINDOWS=ON).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZEPHRA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZEPHRA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZEPHRA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZEPHRA_MINGW_TRIPLE}-windres)

# Look for libraries and headers only in the cross environment; programs
# (code generators and the like) come from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${ZEPHRA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -static also takes winpthread in statically, which -static-libgcc and
# -static-libstdc++ alone leave as libwinpthread-1.dll.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

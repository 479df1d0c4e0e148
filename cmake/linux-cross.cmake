# What the Linux cross builds share: Debian's cross compiler for
# ZEPHRA_CROSS_TRIPLE, the target's libraries and headers from
# /usr/<triple>, and qemu-user to run the target's programs, the tests and
# their discovery among them. Included by cmake/<triple>.cmake, which sets
# ZEPHRA_CROSS_TRIPLE and CMAKE_SYSTEM_PROCESSOR (the name of qemu's
# program for the processor).
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${ZEPHRA_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ZEPHRA_CROSS_TRIPLE}-g++)

# Look for libraries and headers only in the cross environment; programs
# come from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${ZEPHRA_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -L: the target's dynamic loader and libraries.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${CMAKE_SYSTEM_PROCESSOR} -L /usr/${ZEPHRA_CROSS_TRIPLE})

# Shared by the toolchain files of the ARM targets, which set
# DRAVELON_CROSS_TRIPLET, CMAKE_SYSTEM_PROCESSOR and DRAVELON_CROSS_QEMU first.
# Debian's cross compilers and multiarch libraries: the target's libraries
# live in /usr/lib/<triplet> of this very machine, so no sysroot is needed,
# and qemu-user finds them through the machine's loader cache.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${DRAVELON_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${DRAVELON_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${DRAVELON_CROSS_TRIPLET})
# CTest and the test discovery run every target program through qemu-user,
# called directly: no binfmt_misc registration is needed.
find_program(DRAVELON_CROSS_QEMU_PROGRAM ${DRAVELON_CROSS_QEMU} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${DRAVELON_CROSS_QEMU_PROGRAM})

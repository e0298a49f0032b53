# 32-bit ARM with hardware floating point (Debian armhf):
# cmake --toolchain cmake/armhf.toolchain.cmake
set(DRAVELON_CROSS_TRIPLET arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(DRAVELON_CROSS_QEMU qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/DravelonCrossToolchain.cmake)
# GCC notes at every function that passes a vector iterator that the ABI of
# such arguments changed in GCC 7.1; nothing here links code of an older GCC.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)

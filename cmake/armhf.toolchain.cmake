# 32-bit ARM with hardware floating point (Debian armhf):
# cmake --toolchain cmake/armhf.toolchain.cmake
set(DRAVELON_CROSS_TRIPLET arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(DRAVELON_CROSS_QEMU qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/DravelonCrossToolchain.cmake)

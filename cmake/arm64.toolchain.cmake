# 64-bit ARM (Debian arm64): cmake --toolchain cmake/arm64.toolchain.cmake
set(DRAVELON_CROSS_TRIPLET aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(DRAVELON_CROSS_QEMU qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/DravelonCrossToolchain.cmake)

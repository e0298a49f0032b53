# Installs the shared library, its header, a CMake package (dravelon::dravelon)
# and a pkg-config file, and, when it is built, the dravelon command with its
# man page and bash completion; sets up CPack to build Debian packages of
# them: libdravelon1 (the runtime library), libdravelon-dev (what a host
# builds with), dravelon-tools (the command), and with the Python package
# python3-dravelon (python/ installs its files).
include(CMakePackageConfigHelpers)

set(DRAVELON_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/dravelon)

install(TARGETS dravelon EXPORT dravelonTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT runtime NAMELINK_COMPONENT development
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(EXPORT dravelonTargets NAMESPACE dravelon::
  DESTINATION ${DRAVELON_CMAKE_DIR} COMPONENT development)

configure_package_config_file(cmake/dravelonConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/dravelonConfig.cmake
  INSTALL_DESTINATION ${DRAVELON_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/dravelonConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/dravelonConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/dravelonConfigVersion.cmake
  DESTINATION ${DRAVELON_CMAKE_DIR} COMPONENT development)

# The .pc file finds the prefix from its own place, so that an install with
# `cmake --install --prefix` elsewhere stays usable.
file(RELATIVE_PATH DRAVELON_PC_TO_PREFIX
  ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" DRAVELON_PC_TO_PREFIX "${DRAVELON_PC_TO_PREFIX}")
configure_file(cmake/dravelon.pc.in ${CMAKE_CURRENT_BINARY_DIR}/dravelon.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/dravelon.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

set(DRAVELON_PACKAGE_COMPONENTS runtime development)
if(TARGET dravelon_cli)
  install(TARGETS dravelon_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  install(FILES ${DRAVELON_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
  install(FILES tools/completion/dravelon.bash RENAME dravelon
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT tools)
  list(APPEND DRAVELON_PACKAGE_COMPONENTS tools)
endif()

set(CPACK_PACKAGE_NAME dravelon)
set(CPACK_PACKAGE_VENDOR "dravelon developers")
set(CPACK_PACKAGE_CONTACT "dravelon developers <dravelon@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${DRAVELON_PACKAGE_COMPONENTS})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libdravelon${DRAVELON_SOVERSION})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# Runtime dependencies from the ELF file: Debian's libopencv-core406 and
# libopencv-imgproc406, libstdc++6 and libc6.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libdravelon-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
  "libdravelon${DRAVELON_SOVERSION} (= ${PROJECT_VERSION})")
# The command has the library's code built in and loads no libdravelon; it
# takes OpenCV's libraries from its ELF file.
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME dravelon-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION science)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SHLIBDEPS ON)
# OpenCV's image codecs and video capture are loaded when first used, so no
# ELF file names them: the packages that hold them are named here.
set(DRAVELON_LOADED_PACKAGES)
foreach(module imgcodecs videoio)
  if(NOT TARGET opencv_${module})
    continue()
  endif()
  dravelon_opencv_location(${module} location)
  if(location)
    file(REAL_PATH "${location}" location)
    execute_process(COMMAND dpkg-query -S "${location}" OUTPUT_VARIABLE owner ERROR_QUIET
      OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(REGEX REPLACE "[:,].*" "" owner "${owner}")
    if(owner)
      list(APPEND DRAVELON_LOADED_PACKAGES ${owner})
    endif()
  endif()
endforeach()
list(JOIN DRAVELON_LOADED_PACKAGES ", " DRAVELON_LOADED_PACKAGES)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${DRAVELON_LOADED_PACKAGES}")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "The dravelon command: checks and sweeps iris-camera frames for focus")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
if(TARGET _dravelon)
  # The module holds the library's code itself (linked statically), so it
  # needs Debian's OpenCV and libcsv from the ELF file, and Debian's numpy and
  # pandas; dask.distributed and tqdm only for sweeps on a cluster and bars.
  list(APPEND CPACK_COMPONENTS_ALL python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-dravelon)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "python3 (>= ${Python_VERSION_MAJOR}.${Python_VERSION_MINOR}), python3 (<< ${Python_VERSION_MAJOR}.${DRAVELON_PYTHON_NEXT_MINOR}), python3-numpy, python3-pandas")
  if(DRAVELON_LOADED_PACKAGES)
    string(APPEND CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS ", ${DRAVELON_LOADED_PACKAGES}")
  endif()
  set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "python3-distributed, python3-tqdm")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_SOURCE_DIR}/cmake/python3-dravelon/postinst
    ${CMAKE_CURRENT_SOURCE_DIR}/cmake/python3-dravelon/prerm)
  set(CPACK_COMPONENT_PYTHON_DESCRIPTION "Python package dravelon: focus check, pupil locator and sweeps over numpy and dask")
endif()
include(CPack)

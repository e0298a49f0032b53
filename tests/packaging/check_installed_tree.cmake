# cmake -P script behind the packaging_installed_tree_hosts test.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/DravelonRun.cmake)

# Where the loader finds libdravelon.so.1 for the host, in the environment
# given (as NAME=VALUE, or nothing); "" where it finds none.
function(loaded_library host)
  run(${CMAKE_COMMAND} -E env ${ARGN} ${LDD} ${host})
  set(loaded "")
  if(output MATCHES "libdravelon\\.so\\.${SOVERSION} => (/[^ ]*)")
    file(REAL_PATH ${CMAKE_MATCH_1} loaded)
  endif()
  set(loaded "${loaded}" PARENT_SCOPE)
endfunction()

# The host must load the library of the installed tree.
function(expect_installed_library host)
  loaded_library(${host} ${ARGN})
  file(REAL_PATH ${lib}/libdravelon.so.${SOVERSION} installed)
  if(NOT loaded STREQUAL installed)
    message(FATAL_ERROR "${host} loads '${loaded}', not ${installed}")
  endif()
endfunction()

math(EXPR next_major "${SOVERSION} + 1")
if(NOT DEFINED REFUSED_VERSION)
  set(REFUSED_VERSION ${next_major})
endif()
set(prefix ${WORK_DIR}/prefix)
set(lib ${prefix}/${LIBDIR})
file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --config ${CONFIG})

# The header, the library with its SONAME links, the CMake package and the
# pkg-config file.
foreach(file include/dravelon.h ${LIBDIR}/libdravelon.so.${VERSION}
        ${LIBDIR}/cmake/dravelon/dravelonConfig.cmake
        ${LIBDIR}/cmake/dravelon/dravelonConfigVersion.cmake
        ${LIBDIR}/cmake/dravelon/dravelonTargets.cmake
        ${LIBDIR}/pkgconfig/dravelon.pc)
  if(NOT EXISTS ${prefix}/${file} OR IS_SYMLINK ${prefix}/${file})
    message(FATAL_ERROR "${file} is not installed as a file")
  endif()
endforeach()
foreach(link_target IN ITEMS "libdravelon.so:libdravelon.so.${SOVERSION}"
                             "libdravelon.so.${SOVERSION}:libdravelon.so.${VERSION}")
  string(REPLACE ":" ";" pair ${link_target})
  list(GET pair 0 link)
  list(GET pair 1 target)
  if(NOT IS_SYMLINK ${lib}/${link})
    message(FATAL_ERROR "${link} is not a symbolic link")
  endif()
  file(READ_SYMLINK ${lib}/${link} points_to)
  if(NOT points_to STREQUAL target)
    message(FATAL_ERROR "${link} points to ${points_to}, not ${target}")
  endif()
endforeach()
run(${READELF} -d ${lib}/libdravelon.so.${VERSION})
if(NOT output MATCHES "\\(SONAME\\)[^\n]*\\[libdravelon\\.so\\.${SOVERSION}\\]")
  message(FATAL_ERROR "wrong SONAME:\n${output}")
endif()

# C host through find_package: a C-only project, nothing but the prefix.
run(${CMAKE_COMMAND} -S ${HERE}/find_package_host -B ${WORK_DIR}/c-host
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DHOST_SOURCE=${C_HOST_SOURCE}
    -DEXPECTED_VERSION=${VERSION} -DREFUSED_VERSION=${REFUSED_VERSION})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/c-host)
expect_installed_library(${WORK_DIR}/c-host/c_host "LD_LIBRARY_PATH=${lib}")
file(MAKE_DIRECTORY ${WORK_DIR}/windows)
run(${WORK_DIR}/c-host/c_host ${WORK_DIR}/windows)
if(NOT output MATCHES "eyes in focus: 2" OR NOT EXISTS ${WORK_DIR}/windows/window2.pgm)
  message(FATAL_ERROR "the C host did not get both windows:\n${output}")
endif()
file(SIZE ${WORK_DIR}/windows/window1.pgm window_file_size)
if(window_file_size LESS 307200)
  message(FATAL_ERROR "the first window file holds ${window_file_size} bytes")
endif()

# C++ host through pkg-config, compiled and linked by hand.
set(ENV{PKG_CONFIG_PATH} ${lib}/pkgconfig)
set(ENV{PKG_CONFIG_LIBDIR} ${lib}/pkgconfig)
run(${PKG_CONFIG} --modversion dravelon)
string(STRIP "${output}" pc_version)
if(NOT pc_version STREQUAL VERSION)
  message(FATAL_ERROR "pkg-config gives version ${pc_version}, not ${VERSION}")
endif()
run(${PKG_CONFIG} --cflags dravelon)
separate_arguments(cflags UNIX_COMMAND "${output}")
run(${PKG_CONFIG} --libs dravelon)
separate_arguments(libs UNIX_COMMAND "${output}")
run(${CXX_COMPILER} -std=c++11 -Wall -Wextra -pedantic-errors -Werror ${cflags}
    ${HERE}/cxx_host.cpp ${libs} -o ${WORK_DIR}/cxx_host)
# The prefix is no system one: the loader looks there only when told, by
# LD_LIBRARY_PATH or by an rpath the host was linked with (or, for a prefix
# that stays, by an entry in /etc/ld.so.conf.d and ldconfig).
loaded_library(${WORK_DIR}/cxx_host)
file(REAL_PATH ${lib}/libdravelon.so.${SOVERSION} installed)
if(loaded STREQUAL installed)
  message(FATAL_ERROR "${WORK_DIR}/cxx_host finds ${installed} unaided: the test shows nothing")
endif()
expect_installed_library(${WORK_DIR}/cxx_host "LD_LIBRARY_PATH=${lib}")
run(${CMAKE_COMMAND} -E env "LD_LIBRARY_PATH=${lib}" ${WORK_DIR}/cxx_host)
message(STATUS "${output}")
run(${PKG_CONFIG} --variable=libdir dravelon)
string(STRIP "${output}" pc_libdir)
run(${CXX_COMPILER} -std=c++11 ${cflags} ${HERE}/cxx_host.cpp ${libs} -Wl,-rpath,${pc_libdir}
    -o ${WORK_DIR}/cxx_host_rpath)
expect_installed_library(${WORK_DIR}/cxx_host_rpath)
run(${WORK_DIR}/cxx_host_rpath)

# The command, its man page and its bash completion; the demo run from PATH
# as a user would run it.
if(NOT WITH_COMMAND)
  return()
endif()
foreach(file ${BINDIR}/dravelon ${MANDIR}/man1/dravelon.1.gz
        ${DATADIR}/bash-completion/completions/dravelon)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "${file} is not installed")
  endif()
endforeach()
set(path "PATH=${prefix}/${BINDIR}:$ENV{PATH}")
run(${CMAKE_COMMAND} -E env ${path} dravelon --version)
if(NOT output STREQUAL "dravelon ${VERSION}\n")
  message(FATAL_ERROR "dravelon --version says '${output}'")
endif()
run(${CMAKE_COMMAND} -E env ${path} dravelon demo --out ${WORK_DIR}/demo)
foreach(file plot.png sweep.csv overlay_sharp.png windows/frame_0_blur0_eye1.png)
  if(NOT EXISTS ${WORK_DIR}/demo/${file})
    message(FATAL_ERROR "the installed dravelon demo did not write ${file}:\n${output}")
  endif()
endforeach()

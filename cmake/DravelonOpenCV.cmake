# OpenCV modules as imported targets named opencv_<module>.
# Debian's per-module packages ship no OpenCVConfig.cmake, so fall back to
# finding the headers and libraries directly.
function(dravelon_find_opencv)
  cmake_parse_arguments(ARG "" "" "REQUIRED;OPTIONAL" ${ARGN})
  find_package(OpenCV QUIET COMPONENTS ${ARG_REQUIRED} OPTIONAL_COMPONENTS ${ARG_OPTIONAL})
  if(OpenCV_FOUND)
    return()
  endif()
  find_path(DRAVELON_OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
  foreach(module IN LISTS ARG_REQUIRED ARG_OPTIONAL)
    if(TARGET opencv_${module})
      continue()
    endif()
    find_library(DRAVELON_OPENCV_${module}_LIBRARY opencv_${module})
    if(NOT DRAVELON_OPENCV_${module}_LIBRARY)
      if(module IN_LIST ARG_REQUIRED)
        message(FATAL_ERROR "OpenCV module ${module} not found (Debian: libopencv-${module}-dev)")
      endif()
      continue()
    endif()
    add_library(opencv_${module} UNKNOWN IMPORTED GLOBAL)
    set_target_properties(opencv_${module} PROPERTIES
      IMPORTED_LOCATION "${DRAVELON_OPENCV_${module}_LIBRARY}"
      INTERFACE_INCLUDE_DIRECTORIES "${DRAVELON_OPENCV_INCLUDE_DIR}")
  endforeach()
endfunction()

# The library file of OpenCV module `module`'s target; empty where it has
# none.
function(dravelon_opencv_location module variable)
  get_target_property(location opencv_${module} IMPORTED_LOCATION)
  if(NOT location)
    get_target_property(location opencv_${module} IMPORTED_LOCATION_RELEASE)
  endif()
  if(NOT location)
    set(location "")
  endif()
  set(${variable} "${location}" PARENT_SCOPE)
endfunction()

# The name a program loads OpenCV module `module` by (its soname): the link
# the development library's file is, where it is one, as Debian's are.
function(dravelon_opencv_soname module variable)
  dravelon_opencv_location(${module} location)
  if(NOT location)
    message(FATAL_ERROR "cannot tell where OpenCV module ${module} is")
  endif()
  get_filename_component(name "${location}" NAME)
  if(IS_SYMLINK "${location}")
    file(READ_SYMLINK "${location}" target)
    get_filename_component(name "${target}" NAME)
  endif()
  set(${variable} "${name}" PARENT_SCOPE)
endfunction()

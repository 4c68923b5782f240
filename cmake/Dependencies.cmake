# Installed libraries are found on the system; the JPEG library is the static build that
# scripts/setup.sh leaves in the build tree.
find_package(PkgConfig REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PNG 1.6 REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenMP REQUIRED)
find_package(Boost REQUIRED COMPONENTS filesystem)
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)
find_library(LIBMD_LIBRARY NAMES md REQUIRED)
find_path(LIBMD_INCLUDE_DIR NAMES md5.h PATHS /usr/include REQUIRED)

set(MOZJPEG_ROOT "${CMAKE_SOURCE_DIR}/build/deps/mozjpeg-8.0.0" CACHE PATH
    "Folder of the JPEG library's source and static build (see scripts/setup.sh)")
if(DEFINED ENV{DEPS_DIR})
  set(MOZJPEG_ROOT "$ENV{DEPS_DIR}/mozjpeg-8.0.0" CACHE PATH "" FORCE)
endif()
if(NOT EXISTS "${MOZJPEG_ROOT}/install/lib/libjpeg.a")
  message(FATAL_ERROR "The JPEG library is not built in ${MOZJPEG_ROOT}: run scripts/setup.sh")
endif()

add_library(dravo_jpeg STATIC IMPORTED GLOBAL)
set_target_properties(dravo_jpeg PROPERTIES
  IMPORTED_LOCATION "${MOZJPEG_ROOT}/install/lib/libjpeg.a"
  INTERFACE_INCLUDE_DIRECTORIES "${MOZJPEG_ROOT}/install/include")

# The lossless-transformation routines are not part of the library itself: they are compiled
# from its source tree, beside it, against its private headers.
add_library(dravo_jpeg_transupp STATIC "${MOZJPEG_ROOT}/src/transupp.c")
target_include_directories(dravo_jpeg_transupp BEFORE PUBLIC "${MOZJPEG_ROOT}/src")
target_compile_options(dravo_jpeg_transupp PRIVATE -w)
target_link_libraries(dravo_jpeg_transupp PUBLIC dravo_jpeg)

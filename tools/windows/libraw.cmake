# LibRaw for the Windows build: the thread-safe libraw_r as a static library with a CMake package.
# Its release builds only with autotools, qmake or Visual Studio, so tools/windows.sh puts this
# file beside the sources as their CMakeLists.txt. The sources are the ones its Makefile.am
# builds (the demosaic packs' placeholders and the all-in-one libraw_cxx.cpp left out), with
# lossy DNG through libjpeg and Little CMS, as Debian's libraw20 is built. Without OpenMP, which
# its own header leaves off for MinGW anyway: its parallel loops write disjoint pixels, and
# Debian's OpenMP build gives the same bytes on any thread count (tests/cross_platform_test.sh
# compares the samples).
# The programs that link it add libjpeg, Little CMS and ws2_32 (its byte-order calls).
cmake_minimum_required(VERSION 3.18)
project(libraw VERSION 0.20.2 LANGUAGES CXX)

set(DEPENDENCIES_INCLUDE "" CACHE PATH "Where the headers of libjpeg and Little CMS are")

file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*.cpp ${PROJECT_SOURCE_DIR}/src/*/*.cpp)
list(FILTER sources EXCLUDE REGEX "/libraw_cxx\\.cpp$|_ph\\.cpp$")
add_library(libraw STATIC ${sources})
target_compile_definitions(libraw PUBLIC LIBRAW_NODLL PRIVATE USE_JPEG USE_LCMS2)
target_compile_options(libraw PRIVATE -w)
target_include_directories(libraw PRIVATE ${PROJECT_SOURCE_DIR} ${DEPENDENCIES_INCLUDE}
  PUBLIC $<INSTALL_INTERFACE:include>)
set_target_properties(libraw PROPERTIES OUTPUT_NAME raw_r)

install(TARGETS libraw EXPORT libraw ARCHIVE DESTINATION lib)
install(DIRECTORY libraw/ DESTINATION include/libraw FILES_MATCHING PATTERN "*.h")
install(EXPORT libraw NAMESPACE libraw:: DESTINATION lib/cmake/libraw FILE libraw-config.cmake)

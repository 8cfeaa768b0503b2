# Little CMS 2 for the Windows build: a static library with a CMake package. Its release builds
# only with autotools, Meson or Visual Studio, so tools/windows.sh puts this file beside the
# sources as their CMakeLists.txt. The sources need no defines on MinGW: they take Win32
# critical sections for their locks, and without CMS_DLL the functions are plain static ones.
cmake_minimum_required(VERSION 3.18)
project(lcms2 VERSION 2.14 LANGUAGES C)

file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*.c)
add_library(lcms2 STATIC ${sources})
target_include_directories(lcms2 PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:include>)

install(TARGETS lcms2 EXPORT lcms2 ARCHIVE DESTINATION lib)
install(FILES include/lcms2.h include/lcms2_plugin.h DESTINATION include)
install(EXPORT lcms2 NAMESPACE lcms2:: DESTINATION lib/cmake/lcms2 FILE lcms2-config.cmake)

# Cross-building for 64-bit Windows with Debian's MinGW-w64 (posix thread model), the test
# programs run through Wine. Everything is linked statically, so one .exe needs nothing beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)

# The libraries built for Windows (FLTK, GoogleTest) are found there, the host's never.
set(BRIVANE_WINDOWS_DEPS "" CACHE PATH "Install prefix of the libraries built for Windows")
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${BRIVANE_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# FindOpenMP would pick the import library of libgomp-1.dll.
set(OpenMP_gomp_LIBRARY /usr/lib/gcc/x86_64-w64-mingw32/12-posix/libgomp.a CACHE FILEPATH "")

# With -std=c++17 MinGW predefines only _WIN32, and FLTK 1.3's headers would take their X11
# branches (a silent ABI mismatch with the library).
set(CMAKE_C_FLAGS_INIT "-DWIN32")
set(CMAKE_CXX_FLAGS_INIT "-DWIN32")

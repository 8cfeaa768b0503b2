# Little CMS for the Windows build, a recipe tools/windows.sh reads: the release Debian ships on
# Linux, so that both systems convert colours to the same bytes.
tarball="lcms2-2.14-source.tar.gz"
sha="6ba9e9a9fb5c378f6ffa27e387baeff90e84bbcc57d22f46ddc35cd368585060"
source_variable="BRIVANE_LCMS2_SOURCE"
# The release ships no CMake build: lcms2.cmake beside this file becomes its CMakeLists.txt,
# and needs no options.

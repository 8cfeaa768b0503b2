# LibRaw for the Windows build, a recipe tools/windows.sh reads: the release Debian ships on
# Linux, with lossy DNG through the libjpeg-turbo and Little CMS built before it, as libraw20 is.
tarball="LibRaw-0.20.2-source.tar.gz"
sha="ef20ca023a051c60f220bfd0676f6cee9f0926cbe8088fbaa008d17d7f2648d1"
source_variable="BRIVANE_LIBRAW_SOURCE"
built_against=(libjpeg-turbo lcms2)
# The release ships no CMake build either: libraw.cmake beside this file becomes its
# CMakeLists.txt.
options=(-DDEPENDENCIES_INCLUDE="$deps/include")

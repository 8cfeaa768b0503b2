# FLTK for the Windows build, a recipe tools/windows.sh reads: the release Debian ships on Linux.
# Libraries only, with FLTK's own zlib and libpng and the libjpeg-turbo built before it.
tarball="fltk-1.3.8-source.tar.gz"
sha="e30db0c7670ca4852d33cb5ee6690f7e975aaab4c1b6a03e2222eec7155efb13"
source_variable="BRIVANE_FLTK_SOURCE"
built_against=(libjpeg-turbo)
# Installing Wine brings a MinGW zlib that would otherwise be found. One JPEG library in each
# program: FLTK falls back to its bundled libjpeg when it finds none, so the paths are given.
options=(-DOPTION_USE_SYSTEM_ZLIB=OFF -DOPTION_USE_SYSTEM_LIBPNG=OFF
  -DOPTION_USE_SYSTEM_LIBJPEG=ON -DJPEG_INCLUDE_DIR="$deps/include"
  -DJPEG_LIBRARY="$deps/lib/libjpeg.a"
  -DOPTION_BUILD_HTML_DOCUMENTATION=OFF -DOPTION_BUILD_PDF_DOCUMENTATION=OFF
  -DFLTK_BUILD_TEST=OFF -DOPTION_USE_GL=OFF -DFLUID_PATH=/usr/bin/fluid)

# The fallback would still build: it shows only in the configure log and the installed files.
check_build() {
  grep -q "using built-in" "$deps/fltk.configure.log" || [[ -e "$deps/lib/libfltk_jpeg.a" ]] || return 0
  echo "FLTK took its bundled libjpeg, not $deps/lib/libjpeg.a" >&2
  return 1
}

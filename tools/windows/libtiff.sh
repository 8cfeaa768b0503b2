# libtiff for the Windows build, a recipe tools/windows.sh reads: the release Debian ships on
# Linux, against FLTK's zlib and the libjpeg-turbo built before it, as the rest of the program is.
tarball="tiff-4.5.0-source.tar.gz"
sha="2371cc77a3049ebaef4c1c43cda623c074f383634a78ac90a8ab0e5e012f9cc6"
source_variable="BRIVANE_LIBTIFF_SOURCE"
built_against=(libjpeg-turbo fltk)
# The codecs the TIFF reader and writer need (LZW, Deflate, PackBits, JPEG); none of the optional
# libraries Debian's build also links, whose codecs no file here is written with.
options=(-DBUILD_SHARED_LIBS=OFF -Dtiff-tools=OFF -Dtiff-tests=OFF
  -Dtiff-contrib=OFF -Dtiff-docs=OFF -Dcxx=OFF -Dtiff-opengl=OFF
  -Dzlib=ON -DZLIB_INCLUDE_DIR="$deps/include/FL/images" -DZLIB_LIBRARY="$deps/lib/libfltk_z.a"
  -Djpeg=ON -DJPEG_INCLUDE_DIR="$deps/include" -DJPEG_LIBRARY="$deps/lib/libjpeg.a" -Djpeg12=OFF
  -Dlibdeflate=OFF -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF -Djbig=OFF -Dlerc=OFF)

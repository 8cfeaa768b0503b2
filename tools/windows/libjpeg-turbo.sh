# libjpeg-turbo for the Windows build, a recipe tools/windows.sh reads: the release Debian ships
# on Linux, so that both systems decode a JPEG to the same pixels.
tarball="libjpeg-turbo-2.1.5-source.tar.gz"
sha="73e1c6f5755d0278852e4ade9931173558b53eef0e0cc263821d115314f3c38c"
source_variable="BRIVANE_LIBJPEG_TURBO_SOURCE"
# Static, with its SIMD code (nasm, win64 objects), without the TurboJPEG API nobody here calls.
options=(-DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DREQUIRE_SIMD=ON)

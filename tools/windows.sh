#!/usr/bin/env bash
# Cross-builds Brivane for 64-bit Windows and runs its non-window test programs under Wine.
# Usage: tools/windows.sh   (BRIVANE_FLTK_SOURCE names the FLTK 1.3.8 source tarball)
# FLTK and GoogleTest are built once into build/windows-deps, the project into build/windows.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
deps="$root/build/windows-deps"
build="$root/build/windows"
toolchain="$root/tools/mingw-w64.cmake"
fltk_source="${BRIVANE_FLTK_SOURCE:-$root/../shared/vendor/fltk-1.3.8-source.tar.gz}"
jobs="$(nproc)"
# The test programs that need no window; the rest wait for the Win32 window layer.
tests=(imaging_test tonemap_test ini_test config_test codecs_test cli_test platform_test)

install_missing() {
  local missing=() pkg
  for pkg in g++-mingw-w64-x86-64-posix wine wine64 googletest; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  ((${#missing[@]})) || return 0
  local sudo=""
  [[ "$(id -u)" != 0 ]] && sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
}

check_fltk_source() {
  [[ -f "$fltk_source" ]] || { echo "FLTK source not found: $fltk_source" >&2; exit 1; }
  local expected
  expected="$(cut -d' ' -f1 "$fltk_source.sha256")"
  [[ "$(sha256sum "$fltk_source" | cut -d' ' -f1)" == "$expected" ]] ||
    { echo "sha256 mismatch: $fltk_source" >&2; exit 1; }
  fltk_sha="$expected"
}

# Configures, builds and installs one library into the dependencies folder, again only when
# its stamp names other sources than the ones at hand.
build_dependency() {
  local name="$1" stamp="$2" source="$3"
  shift 3
  [[ -f "$deps/$name.stamp" && "$(cat "$deps/$name.stamp")" == "$stamp" ]] && return 0
  echo "Building $name for Windows"
  rm -rf "$deps/$name-build"
  cmake -S "$source" -B "$deps/$name-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" "$@" \
    > "$deps/$name.configure.log" 2>&1 || { cat "$deps/$name.configure.log"; exit 1; }
  cmake --build "$deps/$name-build" -j "$jobs" > "$deps/$name.build.log" 2>&1 ||
    { tail -50 "$deps/$name.build.log"; exit 1; }
  cmake --install "$deps/$name-build" > /dev/null
  echo "$stamp" > "$deps/$name.stamp"
}

# Libraries only, with FLTK's own zlib, libpng and libjpeg: installing Wine brings a MinGW
# zlib that would otherwise be found.
build_fltk() {
  if [[ ! -f "$deps/fltk.stamp" || "$(cat "$deps/fltk.stamp")" != "$fltk_sha" ]]; then
    rm -rf "$deps/fltk-src"
    mkdir -p "$deps/fltk-src"
    tar -xzf "$fltk_source" -C "$deps/fltk-src" --strip-components=1
  fi
  build_dependency fltk "$fltk_sha" "$deps/fltk-src" \
    -DOPTION_USE_SYSTEM_ZLIB=OFF -DOPTION_USE_SYSTEM_LIBJPEG=OFF -DOPTION_USE_SYSTEM_LIBPNG=OFF \
    -DOPTION_BUILD_HTML_DOCUMENTATION=OFF -DOPTION_BUILD_PDF_DOCUMENTATION=OFF \
    -DFLTK_BUILD_TEST=OFF -DOPTION_USE_GL=OFF -DFLUID_PATH=/usr/bin/fluid
}

build_googletest() {
  build_dependency googletest "$(dpkg-query -W -f='${Version}' googletest)" /usr/src/googletest \
    -DBUILD_GMOCK=OFF
}

build_project() {
  cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DBRIVANE_WINDOWS_DEPS="$deps" -DBRIVANE_BENCH=OFF \
    > "$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
  cmake --build "$build" -j "$jobs"
}

# One quiet prefix of our own, without the Mono and Gecko prompts.
prepare_wine() {
  export WINEPREFIX="$build/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  [[ -f "$WINEPREFIX/system.reg" ]] && return 0
  echo "Making the Wine prefix"
  wineboot --init > /dev/null 2>&1
  wineserver -w
}

run_tests() {
  local pattern
  pattern="^($(IFS='|'; echo "${tests[*]}"))\$"
  (cd "$build" && ctest --output-on-failure -j "$jobs" -R "$pattern")
}

install_missing
check_fltk_source
mkdir -p "$deps"
build_fltk
build_googletest
build_project
prepare_wine
run_tests

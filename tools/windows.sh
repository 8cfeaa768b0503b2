#!/usr/bin/env bash
# Cross-builds Brivane for 64-bit Windows, runs its tests under Wine and packages it.
# Usage: tools/windows.sh [build|test|package]...   (no step: all three; BRIVANE_FLTK_SOURCE
# names the FLTK 1.3.8 source tarball). FLTK and GoogleTest are built once into
# build/windows-deps, the project into build/windows, where the zip and the installer land.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
deps="$root/build/windows-deps"
build="$root/build/windows"
toolchain="$root/tools/mingw-w64.cmake"
# The release-1.3.8 source, beside the project or beside the repository it was cloned from.
fltk_name="shared/vendor/fltk-1.3.8-source.tar.gz"
fltk_sha="e30db0c7670ca4852d33cb5ee6690f7e975aaab4c1b6a03e2222eec7155efb13"
jobs="$(nproc)"
version="$(sed -n 's/^project(brivane VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
package="brivane-$version-win64"
# Quiet Wine without the Mono and Gecko prompts, and no host menu entries for what the
# installer puts in the Start menu.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

install_missing() {
  local missing=() pkg
  for pkg in g++-mingw-w64-x86-64-posix wine wine64 googletest nsis xvfb xauth xdotool xclip \
      imagemagick zip unzip file; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  ((${#missing[@]})) || return 0
  local sudo=""
  [[ "$(id -u)" != 0 ]] && sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
}

find_fltk_source() {
  if [[ -n "${BRIVANE_FLTK_SOURCE:-}" ]]; then
    fltk_source="$BRIVANE_FLTK_SOURCE"
    return 0
  fi
  local origin
  origin="$(git -C "$root" config --get remote.origin.url 2>/dev/null || true)"
  origin="${origin#file://}"
  fltk_source="$root/../$fltk_name"
  [[ ! -f "$fltk_source" && -d "$origin" ]] && fltk_source="$origin/../$fltk_name"
  return 0
}

check_fltk_source() {
  find_fltk_source
  [[ -f "$fltk_source" ]] ||
    { echo "FLTK source not found: $fltk_source (BRIVANE_FLTK_SOURCE names it)" >&2; exit 1; }
  [[ "$(sha256sum "$fltk_source" | cut -d' ' -f1)" == "$fltk_sha" ]] ||
    { echo "sha256 mismatch: $fltk_source is not the FLTK 1.3.8 release" >&2; exit 1; }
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
    -DBRIVANE_WINDOWS_DEPS="$deps" -DBRIVANE_BENCH=OFF -DBRIVANE_WERROR=ON \
    > "$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
  cmake --build "$build" -j "$jobs"
}

# One prefix of our own for the tests.
prepare_wine() {
  export WINEPREFIX="$build/wine-prefix"
  [[ -f "$WINEPREFIX/system.reg" ]] && return 0
  echo "Making the Wine prefix"
  wineboot --init > /dev/null 2>&1
  wineserver -w
}

# Every registered test, under one X server: Wine's windows and clipboard need a display.
run_tests() {
  prepare_wine
  xvfb-run -a -s "-screen 0 1280x1024x24" bash -c \
    'cd "$1" && status=0 && { ctest --output-on-failure -j "$2" || status=$?; }; wineserver -k; exit $status' \
    _ "$build" "$jobs"
}

# The Windows tool's pixels against the Linux tool's, when a Linux build is at hand (.ci/run
# makes one before this script runs; BRIVANE_LINUX_CLI names another).
compare_with_linux() {
  local linux_cli="${BRIVANE_LINUX_CLI:-$root/build/release/tools/cli/brivane-cli}"
  if [[ ! -x "$linux_cli" ]]; then
    echo "No Linux brivane-cli at $linux_cli: the outputs of the two were not compared"
    return 0
  fi
  bash "$root/tests/cross_platform_test.sh" "$linux_cli" "$build/tools/cli/brivane-cli.exe"
}

make_packages() {
  rm -f "$build/$package.zip" "$build/$package-setup.exe"
  (cd "$build" && cpack -G ZIP > "$build.cpack-zip.log" 2>&1) || { cat "$build.cpack-zip.log"; exit 1; }
  (cd "$build" && cpack -G NSIS > "$build.cpack-nsis.log" 2>&1) || { cat "$build.cpack-nsis.log"; exit 1; }
}

# Both packages on their own in a new prefix with nothing installed.
check_packages() {
  local scratch status=0
  scratch="$(mktemp -d)"
  check_in_fresh_prefix "$scratch" || status=$?
  WINEPREFIX="$scratch/prefix" wineserver -k 2> /dev/null || true
  rm -rf "$scratch"
  return "$status"
}

check_in_fresh_prefix() (
  scratch="$1"
  export WINEPREFIX="$scratch/prefix"
  unzip -q "$build/$package.zip" -d "$scratch" || exit 1
  for exe in brivane.exe brivane-cli.exe; do
    file "$scratch/$package/$exe" | grep -q "PE32+ executable" || { echo "not PE32+: $exe" >&2; exit 1; }
  done
  echo "zip: brivane.exe and brivane-cli.exe are PE32+"
  wineboot --init > /dev/null 2>&1
  check_cli "$scratch/$package" && check_window "$scratch/$package" && check_installer
)

# The unpacked zip's window opens, named as the program names it, and closes on request,
# leaving no toolkit preferences (shared by every FLTK program) for the user or the machine.
check_window() {
  # The prefix's desktop process, started without a display by the steps before, must end first.
  wineserver -w
  xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    /usr/lib/wine/wine64 "$1/brivane.exe" > /dev/null 2>&1 &
    for _ in $(seq 1 300); do
      xdotool search --name "^Brivane v\\.$2\$" > /dev/null 2>&1 && break
      sleep 0.1
    done
    xdotool search --name "^Brivane v\\.$2\$" > /dev/null 2>&1 || exit 1
    /usr/lib/wine/wine64 "$3" "Brivane v.$2"
    wineserver -w' _ "$1" "$version" "$build/tests/close_window.exe" ||
    { echo "zip: brivane.exe showed no window" >&2; return 1; }
  echo "zip: brivane.exe opened its window \"Brivane v.$version\" and closed on request"
  local folder
  for folder in "users/$(id -un)/AppData/Roaming/fltk.org" "ProgramData/fltk.org"; do
    [[ ! -e "$WINEPREFIX/drive_c/$folder" ]] ||
      { echo "zip: brivane.exe left the toolkit's preferences in C:/$folder" >&2; return 1; }
  done
  echo "zip: no toolkit preferences (fltk.org) in AppData\\Roaming or ProgramData"
}

# The unpacked zip, with no DLL beside it, names its version and converts a picture.
check_cli() {
  local folder="$1" printed described
  printed="$(/usr/lib/wine/wine64 "$folder/brivane-cli.exe" --version | tr -d '\r')"
  echo "zip: brivane-cli.exe --version: $printed"
  [[ "$printed" == *"$version"* ]] || { echo "version $version not printed" >&2; return 1; }
  cp "$root/tests/data/app/b.png" "$folder/b.png"
  (cd "$folder" && /usr/lib/wine/wine64 brivane-cli.exe -q b.png -o b_hdr.png) || return 1
  described="$(file -b "$folder/b_hdr.png")"
  echo "zip: b.png converted to b_hdr.png: $described"
  [[ "$described" == "PNG image data"* ]]
}

# Silent install for the current user (no administrator), Start-menu entry, silent uninstall.
check_installer() {
  local profile installed menu
  profile="$WINEPREFIX/drive_c/users/$(id -un)/AppData"
  installed="$profile/Local/Programs/Brivane"
  menu="$profile/Roaming/Microsoft/Windows/Start Menu/Programs/Brivane/Brivane.lnk"
  /usr/lib/wine/wine64 "$build/$package-setup.exe" /S && wineserver -w
  [[ -f "$installed/brivane.exe" && -f "$installed/Uninstall.exe" && -f "$menu" ]] ||
    { echo "installer: programs, uninstaller or Start-menu entry missing" >&2; return 1; }
  echo "installer: $(/usr/lib/wine/wine64 "$installed/brivane-cli.exe" --version | tr -d '\r') in %LOCALAPPDATA%\\Programs\\Brivane, Start menu entry Brivane"
  /usr/lib/wine/wine64 "$installed/Uninstall.exe" /S && wineserver -w
  # The uninstaller finishes from a copy of itself, after the first one returned.
  local second
  for second in 1 2 3 4 5 6 7 8 9 10; do
    [[ -e "$installed" || -e "$menu" ]] || { echo "installer: uninstalled"; return 0; }
    sleep 1
  done
  echo "installer: the uninstaller left $installed or the Start-menu entry" >&2
  return 1
}

steps=("$@")
((${#steps[@]})) || steps=(build test package)
for step in "${steps[@]}"; do
  [[ "$step" =~ ^(build|test|package)$ ]] || { echo "unknown step: $step (build, test, package)" >&2; exit 2; }
done

install_missing
check_fltk_source
mkdir -p "$deps"
build_fltk
build_googletest
build_project
for step in "${steps[@]}"; do
  case "$step" in
    test) run_tests; compare_with_linux ;;
    package) make_packages; check_packages
      echo "Packages:"; ls -l "$build/$package.zip" "$build/$package-setup.exe" ;;
  esac
done

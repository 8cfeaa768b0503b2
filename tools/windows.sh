#!/usr/bin/env bash
# Cross-builds Brivane for 64-bit Windows, runs its tests under Wine and packages it.
# Usage: tools/windows.sh [build|test|package]...   (no step: all three). FLTK, libjpeg-turbo,
# Little CMS, libtiff, LibRaw and GoogleTest are built once into build/windows-deps, the project
# into build/windows, where the zip and the installer land.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
deps="$root/build/windows-deps"
build="$root/build/windows"
toolchain="$root/tools/mingw-w64.cmake"
# The libraries, each built by its recipe tools/windows/NAME.sh, in this order: a library's
# stamp names the stamps of those it is built against, which come before it.
recipes="$root/tools/windows"
libraries=(libjpeg-turbo lcms2 fltk libtiff libraw)
# The release sources, in shared/vendor beside this tree's folder (../shared/vendor) or beside
# the repository's folder it was cloned from (or where the recipe's BRIVANE_*_SOURCE variable
# names it), each with its .sha256 file. The sums are pinned in the recipes too: a stamp names
# the sources by them.
vendor="shared/vendor"
jobs="$(nproc)"
version="$(sed -n 's/^project(brivane VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
package="brivane-$version-win64"
# Quiet Wine without the Mono and Gecko prompts, and no host menu entries for what the
# installer puts in the Start menu.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

# colord-data: the profiles the colour tests convert from.
install_missing() {
  local missing=() pkg
  for pkg in g++-mingw-w64-x86-64-posix nasm wine wine64 googletest nsis xvfb xauth xdotool xclip \
      imagemagick colord-data zip unzip file icoutils p7zip-full; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  ((${#missing[@]})) || return 0
  local sudo=""
  [[ "$(id -u)" != 0 ]] && sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
}

# Prints where the tarball is: the path the variable named by $1 holds, else beside the
# project, else beside the repository this one was cloned from.
find_source() {
  local override="$1" tarball="$2" origin found
  if [[ -n "${!override:-}" ]]; then
    echo "${!override}"
    return 0
  fi
  origin="$(git -C "$root" config --get remote.origin.url 2>/dev/null || true)"
  origin="${origin#file://}"
  found="$root/../$vendor/$tarball"
  [[ ! -f "$found" && -d "$origin" ]] && found="$origin/../$vendor/$tarball"
  echo "$found"
}

# The tarball must be the release its recipe pins, as the .sha256 file beside it says too.
check_source() {
  local source="$1" sha="$2" listed
  [[ -f "$source" ]] || { echo "source not found: $source" >&2; exit 1; }
  [[ -f "$source.sha256" ]] || { echo "no checksum file beside it: $source.sha256" >&2; exit 1; }
  listed="$(cut -d' ' -f1 "$source.sha256")"
  [[ "$listed" == "$sha" ]] ||
    { echo "$source.sha256 names another release than $(basename "$source")" >&2; exit 1; }
  [[ "$(sha256sum "$source" | cut -d' ' -f1)" == "$listed" ]] ||
    { echo "sha256 mismatch: $source is not the release $source.sha256 names" >&2; exit 1; }
}

# Reads a library's recipe: its tarball, pinned sha256 and the variable that may name another
# path for it, the libraries it is built against, its configure options and a check of what
# it built.
read_recipe() {
  library="$1" tarball="" sha="" source_variable="" built_against=() options=()
  check_build() { return 0; }
  source "$recipes/$library.sh"
}

# Every source is checked before anything is built.
check_sources() {
  local library
  for library in "${libraries[@]}"; do
    read_recipe "$library"
    check_source "$(find_source "$source_variable" "$tarball")" "$sha"
  done
}

# Unpacks the tarball into $deps/NAME-src unless that already holds the same release.
unpack() {
  local name="$1" source="$2" sha="$3" tree="$deps/$1-src"
  [[ -f "$tree.sha256" && "$(cat "$tree.sha256")" == "$sha" ]] && return 0
  rm -rf "$tree" "$tree.sha256"
  mkdir -p "$tree"
  tar -xzf "$source" -C "$tree" --strip-components=1
  echo "$sha" > "$tree.sha256"
}

# Configures, builds and installs one library into the dependencies folder, again only when
# its stamp names other sources or options than the ones at hand. What the last build of it
# installed goes first, so that no header or library of an older build stays behind.
build_dependency() {
  local name="$1" stamp="$2" source="$3"
  shift 3
  stamp="$stamp $*"
  [[ -f "$deps/$name.stamp" && "$(cat "$deps/$name.stamp")" == "$stamp" ]] && return 0
  echo "Building $name for Windows"
  local started="$SECONDS"
  rm -f "$deps/$name.stamp"
  if [[ -f "$deps/$name-build/install_manifest.txt" ]]; then
    xargs -d '\n' rm -f < "$deps/$name-build/install_manifest.txt"
  fi
  rm -rf "$deps/$name-build"
  cmake -S "$source" -B "$deps/$name-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" "$@" \
    > "$deps/$name.configure.log" 2>&1 || { cat "$deps/$name.configure.log"; exit 1; }
  cmake --build "$deps/$name-build" -j "$jobs" > "$deps/$name.build.log" 2>&1 ||
    { tail -50 "$deps/$name.build.log"; exit 1; }
  cmake --install "$deps/$name-build" > /dev/null
  echo "$stamp" > "$deps/$name.stamp"
  echo "Built $name in $((SECONDS - started)) s"
}

# One library as its recipe says. A release that ships no CMake build gets the project's own,
# the recipe's NAME.cmake, as its CMakeLists.txt; the stamp names that file by its sum.
build_library() {
  read_recipe "$1"
  local tree="$deps/$library-src" own="$recipes/$library.cmake" stamp="$sha" against
  unpack "$library" "$(find_source "$source_variable" "$tarball")" "$sha"
  if [[ -f "$own" ]]; then
    cp "$own" "$tree/CMakeLists.txt"
    stamp+=" $(sha256sum "$own" | cut -d' ' -f1)"
  fi
  for against in "${built_against[@]}"; do
    stamp+=" $(cat "$deps/$against.stamp")"
  done
  build_dependency "$library" "$stamp" "$tree" "${options[@]}"
  check_build || { rm -f "$deps/$library.stamp"; exit 1; }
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
  # The Linux build's make_dng writes the camera raw inputs.
  local linux_tests
  linux_tests="$(dirname "$linux_cli")/../../tests"
  bash "$root/tests/cross_platform_test.sh" "$linux_cli" "$build/tools/cli/brivane-cli.exe" \
    "$linux_tests/make_dng" "$linux_tests/wide_digest" "$build/tests/wide_digest.exe"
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
  check_program_files "$scratch/$package" && check_cli "$scratch/$package" &&
    check_window "$scratch/$package" && check_installer
)

# The zip's programs as stripped for it: subsystems, manifests and version information.
check_program_files() {
  bash "$root/tests/program_files_test.sh" "$1/brivane.exe" "$1/brivane-cli.exe" \
    "$build/tests/program_info.exe" "$version" "$root/LICENSE" | sed 's/^/zip: /'
}

# The unpacked zip's window, started as Explorer starts it: named as the program names it,
# no console window beside it, closed on request with its settings saved, leaving no toolkit
# preferences (shared by every FLTK program) for the user or the machine.
check_window() {
  # The prefix's desktop process, started without a display by the steps before, must end first.
  wineserver -w
  xvfb-run -a -s "-screen 0 1280x1024x24" bash "$root/tests/start_windows_test.sh" "$1" "$version" \
    "$build/tests/close_window.exe" | sed 's/^/zip: /' || return 1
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

# The installer in the same prefix: its licence page and icon, a silent install for the current
# user (no administrator) with its Start-menu entry, Apps entry and "Open with" registration,
# the window started as Explorer starts it, a silent uninstall that leaves only the settings.
# Screenshots of the licence page and the uninstaller's page in build/windows/installer.
check_installer() {
  bash "$root/tests/installer_windows_test.sh" "$build/$package-setup.exe" "$build/tests/close_window.exe" \
    "$build" "$version" "$build/installer"
}

steps=("$@")
((${#steps[@]})) || steps=(build test package)
for step in "${steps[@]}"; do
  [[ "$step" =~ ^(build|test|package)$ ]] || { echo "unknown step: $step (build, test, package)" >&2; exit 2; }
done

install_missing
check_sources
mkdir -p "$deps"
for library in "${libraries[@]}"; do
  build_library "$library"
done
build_googletest
build_project
for step in "${steps[@]}"; do
  case "$step" in
    test) run_tests; compare_with_linux ;;
    package) make_packages; check_packages
      echo "Packages:"; ls -l "$build/$package.zip" "$build/$package-setup.exe" ;;
  esac
done

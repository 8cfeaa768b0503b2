#!/usr/bin/env bash
# Checks what a user receives: the DESTDIR install, its validators and manual page, and
# the Debian package. Usage: packaging_test.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build="$(cd "$1" && pwd -P)"
source="$(cd "$2" && pwd -P)"
version="$3"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Every installed file, relative to the prefix; directories are the files' business.
expected="$(sort <<'EOF'
bin/brivane
bin/brivane-cli
share/applications/brivane.desktop
share/icons/hicolor/16x16/apps/brivane.png
share/icons/hicolor/24x24/apps/brivane.png
share/icons/hicolor/32x32/apps/brivane.png
share/icons/hicolor/48x48/apps/brivane.png
share/icons/hicolor/64x64/apps/brivane.png
share/icons/hicolor/256x256/apps/brivane.png
share/man/man1/brivane-cli.1.gz
share/metainfo/example.brivane.brivane.metainfo.xml
EOF
)"

checkFileList() { # what, actual list
  [[ "$2" == "$expected" ]] && return
  fail "$1 holds other files than expected:"
  diff <(echo "$expected") <(echo "$2") || true
}

# A file that names the build or source folder would break on every other machine.
checkNoBuildPaths() { # what, root folder
  local hits
  hits="$(grep -rlF -e "$build" -e "$source" "$2" || true)"
  [[ -z "$hits" ]] || fail "$1 names a folder of the building machine: $hits"
}

# The package that ships the library a program loads under that soname; dpkg knows it
# under /lib or /usr/lib, whichever the package shipped.
ownerOf() { # program, soname
  local path
  for path in $(ldd "$1" | awk -v lib="$2" '$1 == lib { print $3 }'); do
    for candidate in "$path" "${path#/usr}" "/usr$path"; do
      dpkg -S "$candidate" 2>/dev/null | head -n1 | cut -d: -f1 && return
    done
  done
  return 0  # no owner: the caller reports it
}

# The width and height of a PNG sit big-endian at bytes 16 to 23 of its header.
pngSize() {
  od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", $3 * 256 + $4, $7 * 256 + $8 }'
}

# --- The install into a temporary DESTDIR -----------------------------------------------
root="$work/root"
DESTDIR="$root" cmake --install "$build" --prefix /usr --strip > "$work/install.log"
prefix="$root/usr"
checkFileList "the install" "$(cd "$prefix" && find . ! -type d | sed 's|^\./||' | sort)"
checkNoBuildPaths "the install" "$root"

for program in brivane brivane-cli; do
  [[ -x "$prefix/bin/$program" ]] || fail "bin/$program is not executable"
done

for dir in "$prefix"/share/icons/hicolor/*/; do
  size="$(basename "$dir")"
  [[ "$(pngSize "$dir/apps/brivane.png")" == "$size" ]] ||
    fail "the $size icon measures $(pngSize "$dir/apps/brivane.png")"
done

version_text="$("$prefix/bin/brivane-cli" --version)" || fail "brivane-cli --version failed"
[[ "$version_text" == *"$version"* ]] || fail "brivane-cli --version says '$version_text'"

# --- Menu entry, AppStream entry, manual page -------------------------------------------
desktop="$prefix/share/applications/brivane.desktop"
# Hints count too: the entry is ours, so it is kept free of them.
report="$(desktop-file-validate "$desktop" 2>&1)" && [[ -z "$report" ]] ||
  fail "desktop-file-validate: $report"
grep -qx 'Exec=brivane %f' "$desktop" || fail "the menu entry does not hand brivane the file it opens"
grep -qx 'MimeType=image/png;image/jpeg;image/bmp;' "$desktop" || fail "the menu entry names no picture types"
grep -qx 'Icon=brivane' "$desktop" || fail "the menu entry names another icon"

metainfo="$prefix/share/metainfo/example.brivane.brivane.metainfo.xml"
report="$(appstreamcli validate --no-net --no-color "$metainfo" 2>&1)" ||
  fail "appstreamcli validate: $report"
grep -qF "<release version=\"$version\"" "$metainfo" || fail "the AppStream entry misses release $version"

manual="$prefix/share/man/man1/brivane-cli.1.gz"
# The C locale renders \- and - alike as ASCII, so options compare as typed.
warnings="$(LC_ALL=C MANWIDTH=80 man --warnings -l "$manual" 2>&1 > "$work/manual.txt")" ||
  fail "man -l failed: $warnings"
[[ -z "$warnings" ]] || fail "the manual page renders with warnings: $warnings"
grep -q 'brivane-cli' "$work/manual.txt" || fail "the manual page does not render"
# Every option the tool explains in --help must be explained in the manual page too.
help="$("$prefix/bin/brivane-cli" --help)" || fail "brivane-cli --help failed"
options="$(grep -oE '(^|[[:space:][,])--?[[:alnum:]][[:alnum:]-]*' <<< "$help" |
  sed 's/^[[:space:][,]*//' | sort -u || true)"
[[ -n "$options" ]] || fail "brivane-cli --help names no option"
for option in $options; do
  grep -qF -e "$option" "$work/manual.txt" || fail "the manual page misses $option"
done
# So must every parameter with its default, wherever the page breaks its lines.
manual_text="$(tr -s '[:space:]' ' ' < "$work/manual.txt")"
while read -r parameter; do
  [[ "$manual_text" == *"$parameter"* ]] || fail "the manual page misses '$parameter'"
done < <(tr -s '[:space:]' ' ' <<< "$help" | grep -oE 'P[1-4] [[:alpha:] ]+ \([^)]*\)' || true)

# --- The Debian package -----------------------------------------------------------------
(cd "$build" && cpack -G DEB -B "$work/package" > "$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; fail "cpack -G DEB failed"; }
deb="$(ls "$work"/package/brivane_"$version"_*.deb 2>/dev/null || true)"
if [[ -z "$deb" ]]; then
  fail "cpack made no brivane_${version}_<arch>.deb"
else
  checkFileList "the package" "$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' |
    sed 's|^\./usr/||' | sort)"
  dpkg-deb -x "$deb" "$work/unpacked"
  checkNoBuildPaths "the package" "$work/unpacked"

  [[ "$(dpkg-deb -f "$deb" Package)" == brivane ]] || fail "the package is not called brivane"
  [[ "$(dpkg-deb -f "$deb" Version)" == "$version" ]] || fail "the package version is not $version"
  depends="$(dpkg-deb -f "$deb" Depends)"
  # Each library the programs load must come from a package named in Depends.
  for program in brivane brivane-cli; do
    for soname in $(readelf -d "$work/unpacked/usr/bin/$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
      owner="$(ownerOf "$work/unpacked/usr/bin/$program" "$soname")"
      [[ -n "$owner" ]] || { fail "no package owns $soname"; continue; }
      [[ ", $depends," == *", $owner "* || ", $depends," == *", $owner,"* ]] ||
        fail "$program loads $soname of $owner, which Depends ($depends) lacks"
    done
  done
fi

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "packaging: install, validators, manual page and package all as expected"

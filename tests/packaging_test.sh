#!/usr/bin/env bash
# Checks what a user receives: the DESTDIR install, its validators, manual pages, changelog
# and copyright, and the Debian package, with lintian when it is installed.
# Usage: packaging_test.sh BUILD_DIR SOURCE_DIR VERSION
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
share/applications/example.brivane.brivane.desktop
share/doc/brivane/changelog.gz
share/doc/brivane/copyright
share/icons/hicolor/16x16/apps/brivane.png
share/icons/hicolor/24x24/apps/brivane.png
share/icons/hicolor/32x32/apps/brivane.png
share/icons/hicolor/48x48/apps/brivane.png
share/icons/hicolor/64x64/apps/brivane.png
share/icons/hicolor/128x128/apps/brivane.png
share/icons/hicolor/256x256/apps/brivane.png
share/icons/hicolor/scalable/apps/brivane.svg
share/man/man1/brivane-cli.1.gz
share/man/man1/brivane.1.gz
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
# under /lib or /usr/lib, whichever the package shipped. ldd names the dynamic loader by
# its path alone.
ownerOf() { # program, soname
  local path
  for path in $(ldd "$1" | awk -v lib="$2" '$1 == lib { print $3 }
      substr($1, length($1) - length(lib)) == "/" lib { print $1 }'); do
    for candidate in "$path" "${path#/usr}" "/usr$path"; do
      dpkg -S "$candidate" 2>/dev/null | head -n1 | cut -d: -f1 && return
    done
  done
  return 0  # no owner: the caller reports it
}

# A stripping install drops the compiler's version notes too, as Debian's packages do.
checkNoComment() { # what, program
  ! readelf -S "$2" | grep -qF '.comment' || fail "$1 keeps its .comment section"
}

# Renders a gzipped manual page as plain text into $work/NAME.txt and checks it is clean.
renderManual() { # name
  local warnings
  # The C locale renders \- and - alike as ASCII, so options compare as typed.
  warnings="$(LC_ALL=C MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/$1.1.gz" 2>&1 > "$work/$1.txt")" ||
    fail "man -l $1 failed: $warnings"
  [[ -z "$warnings" ]] || fail "the manual page of $1 renders with warnings: $warnings"
  grep -q "^NAME" "$work/$1.txt" || fail "the manual page of $1 does not render"
}

# gzip -n leaves the name out and the time at 0: the flags byte (3) and the four time bytes.
checkReproducibleGzip() { # file
  [[ "$(od -An -tu1 -j3 -N5 "$1" | tr -s ' ')" == " 0 0 0 0 0" ]] ||
    fail "$1 carries a file name or time stamp (not gzip -n)"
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
  checkNoComment "the installed $program" "$prefix/bin/$program"
done

icons="$prefix/share/icons/hicolor"
for dir in "$icons"/*x*/; do
  size="$(basename "$dir")"
  [[ "$(pngSize "$dir/apps/brivane.png")" == "$size" ]] ||
    fail "the $size icon measures $(pngSize "$dir/apps/brivane.png")"
done
# The scalable icon is the same drawing: rendered at its own 64 units, it matches the
# 64 px picture up to edge smoothing (a different drawing differs by a tenth or more).
if command -v vips > /dev/null; then
  if vips svgload "$icons/scalable/apps/brivane.svg" "$work/scalable.png" 2> "$work/vips.log"; then
    # compare answers 1 for pictures that differ at all; the figure says by how much.
    difference="$({ compare -metric RMSE "$work/scalable.png" "$icons/64x64/apps/brivane.png" null: 2>&1 || true; } |
      sed -n 's/.*(\(.*\))/\1/p')"
    awk -v d="$difference" 'BEGIN { exit !(d != "" && d < 0.03) }' ||
      fail "the scalable icon rendered differs from the 64 px one by '$difference'"
  else
    fail "the scalable icon does not render: $(cat "$work/vips.log")"
  fi
else
  echo "vips is not installed: the scalable icon is not rendered"
fi

# The window program answers too, without a display.
for program in brivane brivane-cli; do
  version_text="$(env -u DISPLAY "$prefix/bin/$program" --version)" || fail "$program --version failed"
  [[ "$version_text" == *"$version"* ]] || fail "$program --version says '$version_text'"
done

# --- Menu entry, AppStream entry, manual page -------------------------------------------
desktop="$prefix/share/applications/example.brivane.brivane.desktop"
# Hints count too: the entry is ours, so it is kept free of them.
report="$(desktop-file-validate "$desktop" 2>&1)" && [[ -z "$report" ]] ||
  fail "desktop-file-validate: $report"
grep -qx 'Exec=brivane %f' "$desktop" || fail "the menu entry does not hand brivane the file it opens"
grep -qx 'MimeType=image/png;image/jpeg;image/bmp;image/tiff;image/vnd.radiance;image/x-adobe-dng;image/x-canon-cr2;image/x-canon-cr3;image/x-canon-crw;image/x-nikon-nef;image/x-sony-arw;image/x-olympus-orf;image/x-panasonic-rw2;image/x-fuji-raf;image/x-pentax-pef;image/x-samsung-srw;image/x-sigma-x3f;image/x-minolta-mrw;' "$desktop" || fail "the menu entry names no picture types"
grep -qx 'Icon=brivane' "$desktop" || fail "the menu entry names another icon"

metainfo="$prefix/share/metainfo/example.brivane.brivane.metainfo.xml"
report="$(appstreamcli validate --no-net --pedantic --no-color "$metainfo" 2>&1)" ||
  fail "appstreamcli validate: $report"
grep -qF "<release version=\"$version\"" "$metainfo" || fail "the AppStream entry misses release $version"
grep -qF "<project_license>MIT</project_license>" "$metainfo" || fail "the AppStream entry names no MIT licence"

for page in brivane brivane-cli; do
  renderManual "$page"
  checkReproducibleGzip "$prefix/share/man/man1/$page.1.gz"
done
# The window's page says where its settings live and points at the tool.
for text in brivane.cfg BRIVANE_MEMORY_MB 'brivane-cli(1)'; do
  grep -qF -e "$text" "$work/brivane.txt" || fail "the manual page of brivane misses $text"
done
# Every option a program explains in --help must be explained in its manual page too.
for program in brivane brivane-cli; do
  help="$(env -u DISPLAY "$prefix/bin/$program" --help)" || fail "$program --help failed"
  options="$(grep -oE '(^|[[:space:][,])--?[[:alnum:]][[:alnum:]-]*' <<< "$help" |
    sed 's/^[[:space:][,]*//' | sort -u || true)"
  [[ -n "$options" ]] || fail "$program --help names no option"
  for option in $options; do
    grep -qF -e "$option" "$work/$program.txt" || fail "the manual page of $program misses $option"
  done
done
# So must every parameter of the tool with its default, wherever the page breaks its lines.
help="$("$prefix/bin/brivane-cli" --help)"
manual_text="$(tr -s '[:space:]' ' ' < "$work/brivane-cli.txt")"
while read -r parameter; do
  [[ "$manual_text" == *"$parameter"* ]] || fail "the manual page misses '$parameter'"
done < <(tr -s '[:space:]' ' ' <<< "$help" | grep -oE 'P[1-4] [[:alpha:] ]+ \([^)]*\)' || true)

# --- Changelog and copyright ------------------------------------------------------------
doc="$prefix/share/doc/brivane"
checkReproducibleGzip "$doc/changelog.gz"
gunzip -c "$doc/changelog.gz" > "$work/changelog"
parsed="$(dpkg-parsechangelog -l "$work/changelog" -S Version 2>&1)" ||
  fail "dpkg-parsechangelog: $parsed"
[[ "$parsed" == "$version" ]] || fail "the changelog's newest release is '$parsed', not $version"
# Each item of CHANGES.md reaches the changelog, by its first line.
while read -r item; do
  grep -qF -e "- $item" "$work/changelog" || fail "the changelog misses '$item'"
done < <(sed -n 's/^- //p' "$source/CHANGES.md")

copyright="$doc/copyright"
head -n1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in the machine-readable format"
grep -qx 'License: MIT' "$copyright" || fail "the copyright file names no MIT licence"
# The licence text, in the stand-alone paragraph at the end, is LICENSE's from its terms on.
tac "$copyright" | sed '/^License: MIT$/q' | tac | tail -n +2 | sed 's/^ //; s/^\.$//' > "$work/licence"
sed -n '/^Permission/,$p' "$source/LICENSE" | diff -q - "$work/licence" > /dev/null ||
  fail "the copyright file's licence text differs from LICENSE"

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
  [[ ", $(dpkg-deb -f "$deb" Recommends)," == *", libgtk2.0-0,"* ]] ||
    fail "the package does not recommend libgtk2.0-0, whose file chooser FLTK takes"
  depends="$(dpkg-deb -f "$deb" Depends)"
  # Each library the programs load must come from a package named in Depends.
  for program in brivane brivane-cli; do
    for soname in $(readelf -d "$work/unpacked/usr/bin/$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
      owner="$(ownerOf "$work/unpacked/usr/bin/$program" "$soname")"
      [[ -n "$owner" ]] || { fail "no package owns $soname"; continue; }
      [[ ", $depends," == *", $owner "* || ", $depends," == *", $owner,"* ]] ||
        fail "$program loads $soname of $owner, which Depends ($depends) lacks"
    done
    checkNoComment "the packaged $program" "$work/unpacked/usr/bin/$program"
  done

  if command -v lintian > /dev/null; then
    lintian --fail-on error,warning "$deb" > "$work/lintian.log" 2>&1 ||
      fail "lintian finds errors or warnings: $(grep -v 'root privileges' "$work/lintian.log")"
  else
    echo "lintian is not installed: the package is not linted"
  fi
fi

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "packaging: install, validators, manual pages, changelog, copyright and package all as expected"

#!/bin/sh
# Makes the Debian packages of the build tree with CPack in a temporary folder,
# checks that each holds what it should, that dependencies on system libraries
# came from dpkg-shlibdeps and those between our packages are exact, and that
# lintian finds no errors. Exit 77 (skipped) when the Debian tools are missing.
#   check_deb.sh CPACK BUILD_DIR VERSION
set -eu
cpack=$1 build=$2 version=$3
for tool in dpkg-shlibdeps dpkg-deb lintian file; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is not installed"; exit 77; }
done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 ||
  { cat "$out/cpack.log"; exit 1; }
status=0
fail() {
  echo "FAILED: $*"
  status=1
}

# check PACKAGE FILES DEPENDS: the package holds every file of FILES, and its
# Depends names every package of DEPENDS.
check() {
  deb=$out/$1_${version}_amd64.deb
  [ -f "$deb" ] || { fail "no package $1"; return; }
  files=$(dpkg-deb -c "$deb" | sed 's/ -> .*//' | awk '{ print $NF }')
  for want in $2 ./usr/share/doc/$1/copyright ./usr/share/doc/$1/changelog.gz; do
    printf '%s\n' "$files" | grep -qxF "$want" || fail "$1 lacks $want"
  done
  depends=$(dpkg-deb -f "$deb" Depends)
  for lib in $3; do
    case "$depends, " in *"$lib "*) ;; *) fail "the Depends of $1 lack $lib: $depends" ;; esac
  done
}

check janken "./usr/games/janken ./usr/libexec/janken/janken
  ./usr/share/janken/画像.DXA ./usr/share/janken/サウンド.DXA
  ./usr/share/applications/org.example.janken.desktop
  ./usr/share/metainfo/org.example.janken.metainfo.xml
  ./usr/share/icons/hicolor/48x48/apps/janken.png ./usr/share/icons/hicolor/64x64/apps/janken.png
  ./usr/share/icons/hicolor/128x128/apps/janken.png
  ./usr/share/icons/hicolor/256x256/apps/janken.png ./usr/share/man/man6/janken.6.gz" \
  "libsdl2-2.0-0 libsdl2-mixer-2.0-0 libpng16-16 libfreetype6 libfontconfig1 libc6"
check janken-archive "./usr/bin/janken-archive ./usr/share/man/man1/janken-archive.1.gz" \
  "libfuse3-3 libc6"
check libjanken-archive1 "./usr/lib/libjanken-archive.so.1.0.0 ./usr/lib/libjanken-archive.so.1" \
  "libstdc++6 libc6"
check libjanken-archive-physfs1 \
  "./usr/lib/libjanken-archive-physfs.so.1.0.0 ./usr/lib/libjanken-archive-physfs.so.1" \
  "libjanken-archive1 libphysfs1 libc6"
check libjanken-archive-dev "./usr/include/janken/archive.h ./usr/include/janken/archive_sdl.h
  ./usr/include/janken/archive_physfs.h ./usr/lib/libjanken-archive.a
  ./usr/lib/libjanken-archive.so ./usr/lib/libjanken-archive-physfs.so
  ./usr/lib/pkgconfig/janken-archive.pc ./usr/lib/pkgconfig/janken-archive-physfs.pc
  ./usr/lib/cmake/JankenArchive/JankenArchiveConfig.cmake" \
  "libjanken-archive1 libjanken-archive-physfs1"
# The font is a dependency, not a recommendation: the layout is drawn in IPAGothic.
case ", $(dpkg-deb -f "$out/janken_${version}_amd64.deb" Depends)," in
  *", fonts-ipafont-gothic,"* | *", fonts-ipafont-gothic "*) ;;
  *) fail "janken does not depend on fonts-ipafont-gothic" ;;
esac
case "$(dpkg-deb -f "$out/libjanken-archive-dev_${version}_amd64.deb" Depends)" in
  *"libjanken-archive1 (= $version)"*) ;;
  *) fail "libjanken-archive-dev does not depend on exactly libjanken-archive1 $version" ;;
esac
# The game and the packer carry the archive code inside: neither needs the library.
for p in janken janken-archive; do
  case "$(dpkg-deb -f "$out/${p}_${version}_amd64.deb" Depends)" in
    *libjanken-archive*) fail "$p depends on the library" ;;
  esac
done

# lintian exits non-zero on errors; warnings and notes are shown, not failed.
lintian --fail-on error "$out"/*.deb || fail "lintian reports errors"
[ "$status" = 0 ] && echo "packages checked: $(cd "$out" && echo *.deb)"
exit "$status"

#!/bin/sh
# Makes the Debian package of the build tree with CPack in a temporary folder,
# checks that it holds what an installed game needs, that its dependencies came
# from dpkg-shlibdeps, and that lintian finds no errors. Exit 77 (skipped) when
# the Debian tools are missing.
#   check_deb.sh CPACK BUILD_DIR
set -eu
cpack=$1 build=$2
for tool in dpkg-shlibdeps dpkg-deb lintian file; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is not installed"; exit 77; }
done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 ||
  { cat "$out/cpack.log"; exit 1; }
deb=$(ls "$out"/janken_*.deb)
status=0

files=$(dpkg-deb -c "$deb" | awk '{ print $NF }')
for want in ./usr/games/janken ./usr/bin/janken-archive ./usr/libexec/janken/janken \
  ./usr/share/janken/画像.DXA ./usr/share/janken/サウンド.DXA \
  ./usr/share/applications/org.example.janken.desktop \
  ./usr/share/metainfo/org.example.janken.metainfo.xml \
  ./usr/share/icons/hicolor/48x48/apps/janken.png ./usr/share/icons/hicolor/64x64/apps/janken.png \
  ./usr/share/icons/hicolor/128x128/apps/janken.png \
  ./usr/share/icons/hicolor/256x256/apps/janken.png \
  ./usr/share/man/man6/janken.6.gz ./usr/share/man/man1/janken-archive.1.gz \
  ./usr/share/doc/janken/copyright ./usr/share/doc/janken/changelog.gz; do
  printf '%s\n' "$files" | grep -qxF "$want" || { echo "FAILED: the package lacks $want"; status=1; }
done
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libsdl2-2.0-0 libsdl2-mixer-2.0-0 libpng16-16 libfreetype6 libfontconfig1 libfuse3-3 \
  libc6; do
  case "$depends" in *"$lib "*) ;; *) echo "FAILED: Depends lacks $lib: $depends"; status=1 ;; esac
done

# lintian exits non-zero on errors; warnings and notes are shown, not failed.
lintian --fail-on error "$deb" || { echo "FAILED: lintian reports errors"; status=1; }
[ "$status" = 0 ] && echo "package $(basename "$deb") checked"
exit "$status"

#!/bin/sh
# Installs the build tree into a temporary prefix and runs on it the validators
# a distribution runs: desktop-file-validate, appstreamcli and man's own
# warnings. Also checks that the packer, the metainfo and the changelog all
# give the project's version.
#   validate_install.sh CMAKE BUILD_DIR VERSION
set -eu
cmake=$1 build=$2 version=$3
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
"$cmake" --install "$build" --prefix "$root/usr" >/dev/null
share=$root/usr/share
status=0
fail() {
  echo "FAILED: $*" >&2
  status=1
}
have() {
  command -v "$1" >/dev/null 2>&1 && return 0
  echo "not run: $1 is not installed (scripts/install-deps installs it)"
  return 1
}

if have desktop-file-validate; then
  desktop-file-validate "$share"/applications/*.desktop || fail "desktop-file-validate"
fi
if have appstreamcli; then
  appstreamcli validate --no-net "$share"/metainfo/*.metainfo.xml || fail "appstreamcli validate"
fi
if have man; then
  for page in man6/janken.6.gz man1/janken-archive.1.gz; do
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
      man --warnings -E UTF-8 -l -Tutf8 -Z "$share/man/$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man $page: $warnings"
  done
fi

for option in --version -V; do
  got=$("$root/usr/bin/janken-archive" "$option") || fail "janken-archive $option exited $?"
  [ "$got" = "janken-archive $version" ] || fail "janken-archive $option printed '$got'"
done
grep -q "<release version=\"$version\"" "$share"/metainfo/*.metainfo.xml ||
  fail "the metainfo has no release $version"
gzip -dc "$share/doc/janken/changelog.gz" | head -n 1 | grep -q "^janken ($version) " ||
  fail "the changelog's latest entry is not $version"
[ "$status" = 0 ] && echo "installed files valid"
exit "$status"

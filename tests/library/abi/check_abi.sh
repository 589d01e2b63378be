#!/bin/sh
# Holds the shared libraries to the ABI they were released with (README.md).
#   check_abi.sh LIBRARY_DIR SOURCE_DIR WORK
set -eu
libdir=$1 src=$2 work=$3
abi=$src/tests/library/abi
released=$abi/1.0
cc=${CC:-cc}
rm -rf "$work"
mkdir -p "$work"
status=0
fail() {
  echo "FAILED: $*"
  status=1
}

# 1. Exported functions and their version nodes, against the symbols files.
for pair in libjanken-archive.so.1:libjanken-archive1 \
  libjanken-archive-physfs.so.1:libjanken-archive-physfs1; do
  lib=${pair%%:*} package=${pair#*:}
  nm -D --defined-only "$libdir/$lib" | awk '{ s = $3; sub("@@", "@", s); if (s !~ /@/) s = s "@" s; print s }' | sort >"$work/got"
  awk 'NR > 1 && $1 !~ /^\*/ { print $1 }' "$src/cmake/debian/$package/symbols" | sort >"$work/want"
  diff "$work/want" "$work/got" >"$work/diff" ||
    fail "$lib exports other symbols than its symbols file lists: $(cat "$work/diff")"
done

# 2. The public types and function signatures, released header against current
# one: the same probe (a variable of each type and of each function's pointer
# type) built against each, compared by abidiff.
if command -v abidiff >/dev/null 2>&1; then
  {
    echo '#include <janken/archive.h>'
    echo 'jka_result abi_result; jka_stat abi_stat; jka_source abi_source; jka_sink abi_sink;'
    echo 'jka_enumerate_fn abi_enumerate_fn;'
    sed -n 's/^JKA_API.*[ *]\(jka_[a-z_]*\)(.*/__typeof__(\&\1) abi_\1;/p' \
      "$released/janken/archive.h"
  } >"$work/probe.c"
  $cc -shared -fPIC -g -I"$released" -o "$work/released.so" "$work/probe.c"
  $cc -shared -fPIC -g -I"$src/include" -o "$work/current.so" "$work/probe.c" ||
    fail "a function of the released header is gone or changed its name"
  [ -f "$work/current.so" ] && { abidiff "$work/released.so" "$work/current.so" ||
    fail "the public types or signatures changed since 1.0.0 (abidiff above)"; }
else
  echo "not run: abidiff is not installed (scripts/install-deps installs it)"
fi

# 3. A program built against the released header runs with this library.
# CFLAGS may add what the library was built with (a sanitizer).
# shellcheck disable=SC2086  # the flags are words
$cc -std=c99 -pedantic-errors -Wall -Wextra -Werror ${CFLAGS:-} -I"$released" -o "$work/abi_program" \
  "$abi/abi_program.c" -L"$libdir" -l:libjanken-archive.so.1 -Wl,-z,now
LD_LIBRARY_PATH=$libdir "$work/abi_program" "$work" || fail "the released header's program"
[ "$status" = 0 ] && echo "the libraries keep the ABI of 1.0.0"
exit "$status"

#!/bin/sh
# Builds a program against the library installed under PREFIX, as the
# library's users build one, and runs it with that library.
#   run.sh pkg-config PREFIX WORK "MODULES" SOURCE.c ARGS...
#       cc -std=c99 SOURCE.c $(pkg-config --cflags --libs MODULES)
#   run.sh cmake PREFIX WORK PROJECT_DIR ARGS...
#       find_package(JankenArchive); runs list_shared ARGS and list_static ARGS
set -eu
how=$1 prefix=$2 work=$3
shift 3
rm -rf "$work"
mkdir -p "$work"
export PKG_CONFIG_PATH="$(echo "$prefix"/lib*/pkgconfig "$prefix"/lib/*/pkgconfig | tr ' ' ':')"
libdir=$(pkg-config --variable=libdir janken-archive)
case "$libdir" in "$prefix"/*) ;; *) echo "FAILED: pkg-config's libdir $libdir is not below $prefix"; exit 1 ;; esac
export LD_LIBRARY_PATH="$libdir"
# CFLAGS may add what the library was built with (a sanitizer).
strict="-std=c99 -pedantic-errors -Wall -Wextra -Werror ${CFLAGS:-}"

case "$how" in
  pkg-config)
    modules=$1 source=$2
    shift 2
    program="$work/$(basename "$source" .c)"
    # shellcheck disable=SC2046  # the flags are words
    ${CC:-cc} $strict -o "$program" "$source" $(pkg-config --cflags --libs $modules)
    "$program" "$@"
    ;;
  cmake)
    project=$1
    shift
    cmake -S "$project" -B "$work" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="$strict" \
      >"$work.log" 2>&1 || { cat "$work.log"; exit 1; }
    cmake --build "$work" >>"$work.log" 2>&1 || { cat "$work.log"; exit 1; }
    "$work/list_shared" "$@"
    "$work/list_static" "$@" >/dev/null
    # The shared program runs with the installed library, the static one alone.
    ldd "$work/list_shared" | grep -q "$libdir/libjanken-archive.so.1" ||
      { echo "FAILED: list_shared does not use $libdir"; exit 1; }
    if ldd "$work/list_static" | grep -q libjanken-archive; then
      echo "FAILED: list_static needs the shared library"
      exit 1
    fi
    ;;
  *) echo "run.sh: unknown way '$how'"; exit 2 ;;
esac

#!/bin/sh
# The Windows packer against the Linux one, on one tree with Japanese names:
#   packer.sh round-trip LINUX_TOOL WINDOWS_TOOL WINE_RUN WORK_DIR
#     both pack the tree to byte-identical archives (SOURCE_DATE_EPOCH set),
#     each extracts the other's archive, and both trees equal the source,
#     file times included. One Wine start does the Windows side.
#   packer.sh interrupt WINDOWS_TOOL WINE_RUN WORK_DIR
#     Ctrl+C (SIGINT, which Wine turns into CTRL_C_EVENT), SIGTERM or
#     SIGHUP during a pack leaves neither the archive nor its temporary file,
#     and an extract killed mid-file leaves nothing in its target.
# Exits 77 (skipped) when the Linux packer is not given.
set -eu

fail() { echo "FAIL: $*" >&2; exit 1; }

# "Z:\..." for a Unix path, as Wine maps the root.
windows_path() { printf 'Z:%s' "$1" | tr '/' '\\'; }

make_tree() {
  mkdir -p "$1/画像/深い/もっと深い" "$1/サウンド" "$1/空のフォルダ"
  printf 'グーチョキパー\n' > "$1/画像/グー.png"
  seq 1 30000 > "$1/画像/パー.png"
  head -c 300000 /dev/urandom > "$1/サウンド/勝ち２.wav"
  : > "$1/空.txt"
  for i in 1 2 3 4 5 6 7 8; do seq "$i" 9 200000; done > "$1/画像/深い/もっと深い/説明.txt"
  printf 'ascii\n' > "$1/Readme.TXT"
  # Times before SOURCE_DATE_EPOCH, in the format's steps of 100 ns.
  find "$1" -exec touch -d '2024-05-06 07:08:09.1234567' {} +
}

# Every folder, and every file with its size, its last write time and its
# content's checksum, relative to the tree (extract gives files their times,
# not folders).
describe() {
  (cd "$1" && find . -mindepth 1 \( -type d -printf '%p/\n' \) -o \
     \( -type f -printf '%p %s %TY-%Tm-%Td %TT\n' \) | sort)
  (cd "$1" && find . -type f -exec md5sum {} + | sort -k 2)
}

case "$1" in
round-trip)
  linux_tool=$2 windows_tool=$3 wine_run=$4 work=$5
  [ -n "$linux_tool" ] && [ -x "$linux_tool" ] || {
    echo "no Linux packer given (JANKEN_LINUX_ARCHIVE_TOOL): skipped"
    exit 77
  }
  rm -rf "$work" && mkdir -p "$work" && cd "$work"
  make_tree src
  export SOURCE_DATE_EPOCH=1735689600  # 2025-01-01
  "$linux_tool" pack -j2 src linux.DXA > linux-pack.log
  cat > windows.cmd <<EOT
@echo off
"$(windows_path "$windows_tool")" pack -j2 src windows.DXA > windows-pack.log 2>&1
if errorlevel 1 exit /b 11
"$(windows_path "$windows_tool")" extract linux.DXA from-linux > windows-extract.log 2>&1
if errorlevel 1 exit /b 12
"$(windows_path "$windows_tool")" list linux.DXA > windows-list.log 2>&1
if errorlevel 1 exit /b 13
EOT
  status=0
  "$wine_run" cmd /c windows.cmd || status=$?
  [ "$status" -eq 0 ] || { cat windows-*.log >&2; fail "the Windows side failed ($status)"; }
  cmp linux.DXA windows.DXA || fail "the archives differ"
  echo "archives byte-identical: $(wc -c < linux.DXA) bytes"
  "$linux_tool" extract windows.DXA from-windows > /dev/null
  describe src > src.txt
  describe from-windows > from-windows.txt
  describe from-linux > from-linux.txt
  diff src.txt from-windows.txt || fail "the Linux packer's extract of the Windows archive differs"
  diff src.txt from-linux.txt || fail "the Windows packer's extract of the Linux archive differs"
  "$linux_tool" list linux.DXA > linux-list.log
  cmp linux-list.log windows-list.log || fail "the listings differ"
  echo "both extracts equal the source; the listings are the same bytes"
  ;;
interrupt)
  windows_tool=$2 wine_run=$3 work=$4
  rm -rf "$work" && mkdir -p "$work" && cd "$work"
  mkdir src
  # Enough work at the slowest level that the pack is still running when
  # the signal comes.
  for i in $(seq 1 12); do seq "$i" 3 3000000 > "src/f$i.txt"; done
  # Ctrl+C, and a TERM or HUP (kill, a closed terminal), which Wine does
  # not turn into console events. Wine catches them itself, even in a
  # background job.
  for signal in INT TERM HUP; do
    "$wine_run" "$windows_tool" pack -j1 --best src big.DXA > pack.log 2>&1 &
    pid=$!
    tries=0
    until ls big.DXA.* > /dev/null 2>&1; do
      tries=$((tries + 1))
      [ "$tries" -lt 600 ] || { kill -KILL "$pid"; fail "SIG$signal: no temporary file appeared"; }
      sleep 0.1
    done
    sleep 1
    kill -"$signal" "$pid"
    status=0
    wait "$pid" || status=$?
    # The wineserver closes the program's handles once it is gone.
    tries=0
    while ls big.DXA.* > /dev/null 2>&1 && [ "$tries" -lt 50 ]; do
      tries=$((tries + 1))
      sleep 0.1
    done
    [ "$status" -ne 0 ] || fail "SIG$signal: pack ended before the interruption (exit 0)"
    [ ! -e big.DXA ] || fail "SIG$signal: big.DXA was written"
    if ls big.DXA.* > /dev/null 2>&1; then
      fail "SIG$signal: the temporary file is left: $(ls -l big.DXA.*)"
    fi
    echo "SIG$signal: interrupted with status $status; no archive and no temporary file left"
  done
  # An extract killed (SIGKILL: nothing of the program runs) in the middle
  # of a 1 GiB file leaves no part of it, under its name or another.
  rm -rf src && mkdir src && truncate -s 1G src/zeros.bin
  "$wine_run" "$windows_tool" pack --fast src zeros.DXA > pack.log 2>&1 || fail "cannot pack zeros"
  "$wine_run" "$windows_tool" extract zeros.DXA out > extract.log 2>&1 &
  pid=$!
  tries=0
  until [ -n "$(find out -type f -size +1M 2> /dev/null)" ]; do
    tries=$((tries + 1))
    [ "$tries" -lt 3000 ] || { kill -KILL "$pid"; fail "extract wrote nothing"; }
    sleep 0.01
  done
  kill -KILL "$pid"
  status=0
  wait "$pid" || status=$?
  [ "$status" -eq 137 ] || fail "extract ended before it was killed ($status)"
  tries=0
  while [ -n "$(ls -A out)" ] && [ "$tries" -lt 50 ]; do
    tries=$((tries + 1))
    sleep 0.1
  done
  [ -z "$(ls -A out)" ] || fail "a killed extract left: $(ls -lA out)"
  echo "SIGKILL during extract: nothing left in the target"
  ;;
*)
  fail "unknown test '$1'"
  ;;
esac

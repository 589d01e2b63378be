#!/bin/sh
# Pack benchmark (a script, not a test): makes a tree of about SIZE MiB of
# asset-like files (bench/make_pack_tree.py), then times janken-archive pack
# at each level and with -j 1 and -j 2, extract and test, against tar piped
# into lz4 -9, lz4 -1 and zstd -3 -T0 on the same tree in the same run. Each
# line gives wall time, speed over the tree's bytes, output size, ratio and
# peak RSS (GNU time). The page cache is warm: the tree is read once first.
#   bench/pack.sh [--size MIB] [--work DIR] [--tool PATH]
#   defaults: 512 MiB, /tmp/janken-pack-bench, build/tools/janken-archive
set -eu
cd "$(dirname "$0")/.."

size=512
work=/tmp/janken-pack-bench
tool=build/tools/janken-archive
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --tool) tool="$2"; shift 2 ;;
    -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "pack.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
for need in lz4 zstd tar python3 /usr/bin/time; do
  command -v "$need" >/dev/null || { echo "pack.sh: $need is missing (apt-get install lz4 zstd time)" >&2; exit 1; }
done
[ -x "$tool" ] || { echo "pack.sh: build $tool first" >&2; exit 1; }
tool=$(cd "$(dirname "$tool")" && pwd)/$(basename "$tool")

tree="$work/tree-$size"
if [ ! -d "$tree" ]; then
  echo "making a tree of $size MiB in $tree ..." >&2
  python3 bench/make_pack_tree.py "$tree.part" "$size"
  mv "$tree.part" "$tree"
fi
bytes=$(du -sb --apparent-size "$tree" | cut -f1)
files=$(find "$tree" -type f | wc -l)
tar cf - -C "$tree" . >/dev/null  # warm the page cache
out="$work/out"
mkdir -p "$out"

# run NAME OUTPUT COMMAND: times COMMAND and prints one line of the table.
run() {
  name="$1"; output="$2"; shift 2
  rm -rf "$out/x"
  /usr/bin/time -f "%e %M" -o "$work/time" sh -c "$*" >/dev/null 2>"$work/stderr" || {
    echo "pack.sh: '$name' failed:" >&2; cat "$work/stderr" >&2; return 1; }
  read -r seconds rss_kb <"$work/time"
  stored=$(du -sb --apparent-size "$output" 2>/dev/null | cut -f1)
  awk -v n="$name" -v s="$seconds" -v b="$bytes" -v o="$stored" -v r="$rss_kb" 'BEGIN {
    printf "%-26s %8.2f %9.1f %12d %7.3f %9.1f\n", n, s, b / 1e6 / (s > 0 ? s : 0.01), o,
           (o > 0 ? b / o : 0), r / 1024 }'
}

echo "tree: $files files, $bytes bytes ($tree)"
printf "%-26s %8s %9s %12s %7s %9s\n" "command" "seconds" "MB/s" "output bytes" "ratio" "RSS MiB"
a="$out/a.DXA"
run "janken pack --fast"       "$a" "'$tool' pack --fast '$tree' '$a'"
run "janken pack -j 1"         "$a" "'$tool' pack -j 1 '$tree' '$a'"
j1=$(cut -d' ' -f1 "$work/time")
mv "$a" "$out/j1.DXA"
run "janken pack -j 2"         "$a" "'$tool' pack -j 2 '$tree' '$a'"
j2=$(cut -d' ' -f1 "$work/time")
if cmp -s "$a" "$out/j1.DXA"; then same="byte-identical"; else same="DIFFERENT"; fi
rm -f "$out/j1.DXA"
run "janken pack --best"       "$a" "'$tool' pack --best '$tree' '$a'"
run "janken pack (default)"    "$a" "'$tool' pack '$tree' '$a'"
run "janken test"              "$a" "'$tool' test '$a'"
run "janken extract"           "$out/x" "'$tool' extract '$a' '$out/x'"
run "tar | lz4 -9"             "$out/t.lz4" "tar cf - -C '$tree' . | lz4 -q -9 > '$out/t.lz4'"
run "lz4 -d | tar x (lz4 -9)"  "$out/x" "mkdir -p '$out/x' && lz4 -q -d -c '$out/t.lz4' | tar xf - -C '$out/x'"
run "tar | lz4 -1"             "$out/t1.lz4" "tar cf - -C '$tree' . | lz4 -q -1 > '$out/t1.lz4'"
run "tar | zstd -3 -T0"        "$out/t.zst" "tar cf - -C '$tree' . | zstd -q -3 -T0 > '$out/t.zst'"
run "zstd -d | tar x"          "$out/x" "mkdir -p '$out/x' && zstd -q -d -c '$out/t.zst' | tar xf - -C '$out/x'"
awk -v a="$j2" -v b="$j1" -v s="$same" 'BEGIN { printf "-j 2 / -j 1: %.2fx the time; the two archives are %s\n", a / b, s }'
echo "MB/s is the tree's bytes over the wall time; ratio is tree bytes / output bytes."
echo "janken pack flushes its archive to disk (fsync) before renaming it into place; the"
echo "tar pipelines leave their output in the page cache."
rm -rf "$out"

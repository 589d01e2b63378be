#!/usr/bin/env bash
# Makes the game's placeholder pictures and clips under assets/ (画像/ and サウンド/), and the
# desktop icons under data/icons/ (drawn from the opponent's picture).
#
# Needed only to remake the assets, never to build or run the game (the outputs are committed):
#   ImageMagick 6 (`convert`) with the pango coder   Debian: imagemagick
#   Noto Color Emoji (the three hands)               Debian: fonts-noto-color-emoji
#   espeak-ng with its Japanese voice (the clips)    Debian: espeak-ng
#   SoX (`sox`, `soxi`)                              Debian: sox
#   Python 3, standard library only (the checks)     Debian: python3
#
# What it makes, and how each picture gets its transparency when the game loads it:
#   画像/グー.png, チョキ.png, パー.png   the emoji hands, RGBA: the alpha channel
#   画像/しょぼん.png + しょぼん_a.png    the player, plain RGB plus a companion mask whose
#                                         grey level is the alpha (white = opaque)
#   画像/ゆっくり霊夢.png                  the opponent, plain RGB on exactly black: the black
#                                         colour key (the drawing itself holds no pure black)
#   サウンド/{勝ち,あいこ,負け}{１,２,３}.wav  espeak-ng's Japanese voice, 16-bit signed PCM,
#                                         mono, 44100 Hz, "fmt " then "data" and nothing else
#   icons/hicolor/NxN/apps/janken.png     N = 48, 64, 128, 256: the opponent with its black colour
#                                         key made clear, centred on a clear square, RGBA
# Every output is checked after it is written; a failed check stops the script with exit 1.
# The same tools give the same bytes on every run (no time stamps, no dither).

set -euo pipefail

usage() {
  cat <<'EOF'
Usage: tools/make_assets.sh [--out DIR] [--icons DIR] [--check | --icons-only]

Makes the placeholder pictures (DIR/画像) and clips (DIR/サウンド), then the desktop icons
from the opponent's picture, and checks them all.

  --out DIR     where the pictures and clips go (default: the repository's assets/ folder)
  --icons DIR   where the icons go (default: the repository's data/icons/ folder)
  --check       only check the files already there; make nothing
  --icons-only  make only the icons, from the opponent's picture already in DIR/画像
  -h, --help    show this help

Exit codes: 0 done, 1 a tool failed or an output did not pass its check, 2 bad usage.
Needs: convert (ImageMagick, pango coder), fonts-noto-color-emoji, espeak-ng, sox, python3
(--icons-only needs only convert and python3).
EOF
}

die() {
  echo "make_assets: $*" >&2
  exit 1
}

script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
out_dir="$script_dir/../assets"
icon_dir="$script_dir/../data/icons"
check_only=0
icons_only=0
while [ $# -gt 0 ]; do
  case "$1" in
    --out)
      [ $# -ge 2 ] || { echo "make_assets: --out needs a folder" >&2; exit 2; }
      out_dir=$2
      shift 2
      ;;
    --icons)
      [ $# -ge 2 ] || { echo "make_assets: --icons needs a folder" >&2; exit 2; }
      icon_dir=$2
      shift 2
      ;;
    --check) check_only=1; shift ;;
    --icons-only) icons_only=1; shift ;;
    -h | --help) usage; exit 0 ;;
    *) echo "make_assets: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
done

if [ "$check_only" = 1 ] && [ "$icons_only" = 1 ]; then
  echo "make_assets: --check and --icons-only exclude each other" >&2
  exit 2
fi

export LC_ALL=C.UTF-8
if [ "$check_only" = 1 ] || [ "$icons_only" = 1 ]; then
  [ -d "$out_dir" ] || die "no folder '$out_dir' to read"
else
  mkdir -p "$out_dir"
fi
out_dir=$(cd "$out_dir" && pwd)
[ "$check_only" = 1 ] || mkdir -p "$icon_dir"
[ -d "$icon_dir" ] || die "no folder '$icon_dir' to check"
icon_dir=$(cd "$icon_dir" && pwd)
icon_sizes=(48 64 128 256)
pic_dir="$out_dir/画像"
snd_dir="$out_dir/サウンド"

# The nine clips: file stem and the kana espeak-ng speaks (it cannot read kanji).
# Numbered by the player's hand: １ rock, ２ scissors, ３ paper.
clips=(
  "勝ち１|ぐーで、あなたのかち"
  "勝ち２|ちょきで、あなたのかち"
  "勝ち３|ぱーで、あなたのかち"
  "あいこ１|ぐーで、あいこ"
  "あいこ２|ちょきで、あいこ"
  "あいこ３|ぱーで、あいこ"
  "負け１|ぐーで、あなたのまけ"
  "負け２|ちょきで、あなたのまけ"
  "負け３|ぱーで、あなたのまけ"
)

# The checks: PNG chunk and pixel rules, WAVE layout, distinct clips, short leading silence,
# icon sizes and their clear corners.
run_checks() {
  PYTHONPATH="$script_dir${PYTHONPATH:+:$PYTHONPATH}" PYTHONDONTWRITEBYTECODE=1 \
    MAKE_ASSETS_ICONS="$icon_dir" MAKE_ASSETS_ICON_SIZES="${icon_sizes[*]}" \
    python3 - "$pic_dir" "$snd_dir" "${clips[@]}" <<'PY'
import os, struct, sys

from png_file import read_png

pic_dir, snd_dir, clip_specs = sys.argv[1], sys.argv[2], sys.argv[3:]
icon_dir, icon_sizes = os.environ["MAKE_ASSETS_ICONS"], os.environ["MAKE_ASSETS_ICON_SIZES"].split()
failures = []

def fail(path, why):
    failures.append(f"{path}: {why}")

def check_png(name, ctype_wanted, max_w, max_h):
    """The decoded picture when it is an 8-bit file of the wanted colour type, else None."""
    path = os.path.join(pic_dir, name)
    if not os.path.isfile(path):
        fail(path, "missing")
        return None
    try:
        png = read_png(path)
    except ValueError as e:
        fail(path, str(e))
        return None
    extra = sorted(set(png.chunks) - {"IHDR", "IDAT", "IEND"})
    if extra:
        fail(path, f"unexpected chunks {extra}; want only IHDR, IDAT, IEND (a tRNS would add an alpha channel)")
    if png.depth != 8 or png.colour_type != ctype_wanted:
        fail(path, f"depth {png.depth} colour type {png.colour_type}, want 8-bit type {ctype_wanted}")
        return None
    if png.width > max_w or png.height > max_h:
        fail(path, f"{png.width}x{png.height} is larger than {max_w}x{max_h}")
    return png

for hand in ("グー.png", "チョキ.png", "パー.png"):
    png = check_png(hand, 6, 150, 150)
    if png and (min(png.alpha) != 0 or max(png.alpha) != 255):
        fail(hand, "alpha channel does not reach both fully clear and fully opaque")

# The player: the RGB picture and its mask are the same size, the mask is grey (R = G = B), and
# where it is clear the picture is not black, so a loader that ignored the mask would show it.
player = check_png("しょぼん.png", 2, 200, 120)
mask = check_png("しょぼん_a.png", 2, 200, 120)
if player and mask:
    if (player.width, player.height) != (mask.width, mask.height):
        fail("しょぼん_a.png", "not the size of しょぼん.png")
    else:
        m, p = mask.rgb, player.rgb
        if any(not (m[i] == m[i + 1] == m[i + 2]) for i in range(0, len(m), 3)):
            fail("しょぼん_a.png", "not grey")
        if any(p[i:i + 3] == b"\0\0\0" for i in range(0, len(p), 3)):
            fail("しょぼん.png", "has pure black pixels")
if os.path.exists(os.path.join(pic_dir, "ゆっくり霊夢_a.png")):
    fail("ゆっくり霊夢_a.png", "must not exist: the opponent uses the black colour key")

# The opponent: exactly black around the drawing, no pure black inside it. The shape (alpha cut
# at one half) is handed in by the maker as a side file; without it only the border is checked.
opponent = check_png("ゆっくり霊夢.png", 2, 240, 205)
shape_path = os.environ.get("MAKE_ASSETS_SHAPE")
if opponent:
    top, bottom = opponent.rgb_row(0), opponent.rgb_row(opponent.height - 1)
    corners = [top[0:3], top[-3:], bottom[0:3], bottom[-3:]]
    if any(c != b"\0\0\0" for c in corners):
        fail("ゆっくり霊夢.png", "corners are not exactly black")
    if shape_path:
        shape = read_png(shape_path).grey
        rgb = opponent.rgb
        wrong = sum(1 for i in range(min(len(shape), len(rgb) // 3))
                    if (rgb[3 * i:3 * i + 3] == b"\0\0\0") != (shape[i] == 0))
        if wrong:
            fail("ゆっくり霊夢.png", f"{wrong} pixels where black does not match the cut-out shape")

# The icons: square RGBA at their folder's size, clear corners, an opaque drawing between them.
for size in map(int, icon_sizes):
    path = os.path.join(icon_dir, "hicolor", f"{size}x{size}", "apps", "janken.png")
    if not os.path.isfile(path):
        fail(path, "missing")
        continue
    try:
        icon = read_png(path)
    except ValueError as e:
        fail(path, str(e))
        continue
    if (icon.width, icon.height, icon.colour_type) != (size, size, 6):
        fail(path, f"{icon.width}x{icon.height} colour type {icon.colour_type}, want {size}x{size} RGBA")
        continue
    last = size - 1
    if any(icon.alpha[y * size + x] for x in (0, last) for y in (0, last)):
        fail(path, "corners are not clear")
    if max(icon.alpha) != 255 or sum(1 for a in icon.alpha if a == 255) < size * size // 4:
        fail(path, "less than a quarter of the icon is opaque")

RATE = 44100
seen = {}
for spec in clip_specs:
    stem, _ = spec.split("|", 1)
    path = os.path.join(snd_dir, stem + ".wav")
    if not os.path.isfile(path):
        fail(path, "missing")
        continue
    data = open(path, "rb").read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        fail(path, "not RIFF WAVE")
        continue
    pos, kinds, fmt, pcm = 12, [], None, None
    while pos + 8 <= len(data):
        kind, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        kinds.append(kind.decode("latin-1"))
        body = data[pos + 8:pos + 8 + size]
        if kind == b"fmt ":
            fmt = body
        elif kind == b"data":
            pcm = body
        pos += 8 + size + (size & 1)
    if kinds != ["fmt ", "data"]:
        fail(path, f"chunks {kinds}, want ['fmt ', 'data']")
    if not fmt or not pcm:
        continue
    tag, channels, rate, _, align, bits = struct.unpack("<HHIIHH", fmt[:16])
    if (tag, channels, rate, align, bits) != (1, 1, RATE, 2, 16):
        fail(path, f"format tag {tag}, {channels} ch, {rate} Hz, {bits} bits; want PCM mono {RATE} 16")
        continue
    samples = struct.unpack(f"<{len(pcm) // 2}h", pcm[:len(pcm) // 2 * 2])
    seconds = len(samples) / RATE
    if not 0.5 <= seconds <= 2.0:
        fail(path, f"{seconds:.3f} s, want 0.5 to 2.0")
    first_loud = next((i for i, s in enumerate(samples) if abs(s) > 327), len(samples))
    if first_loud > RATE * 0.05:
        fail(path, f"starts with {first_loud / RATE * 1000:.0f} ms of silence")
    if pcm in seen:
        fail(path, f"same samples as {seen[pcm]}")
    seen[pcm] = stem

for line in failures:
    print("make_assets: check failed: " + line, file=sys.stderr)
if failures:
    sys.exit(1)
print(f"checked {pic_dir}, {snd_dir} and {icon_dir}: all rules hold")
PY
}

# The icons: the colour key (exact black) made clear, the drawing cut to its edges, scaled to fit
# the square and centred on it.
make_icons() {
  local source="$pic_dir/ゆっくり霊夢.png" size out
  [ -f "$source" ] || die "no opponent picture '$source' to draw the icons from"
  echo "making icons in $icon_dir"
  for size in "${icon_sizes[@]}"; do
    out="$icon_dir/hicolor/${size}x${size}/apps/janken.png"
    mkdir -p "$(dirname "$out")"
    convert "$source" -transparent black -trim +repage -resize "${size}x${size}" \
      -background none -gravity center -extent "${size}x${size}" "${png_out[@]}" "PNG32:$out"
    report "$out" "${size}x${size} RGBA"
  done
}

if [ "$check_only" = 1 ]; then
  run_checks
  exit 0
fi

# Only IHDR, IDAT and IEND: no dates (so reruns give the same bytes), no gamma or colour chunks
# (the loader ignores them), and above all no tRNS, which would give a picture an alpha channel.
png_out=(-strip -depth 8 -define png:exclude-chunks=all -define png:compression-level=9)

report() {
  local path=$1 what=$2
  path=${path#"$out_dir"/}
  printf '  %-28s %7d bytes  %s\n' "${path#"$icon_dir"/}" "$(stat -c %s "$1")" "$what"
}

if [ "$icons_only" = 1 ]; then
  command -v convert >/dev/null 2>&1 || die "'convert' not found (imagemagick)"
  make_icons
  run_checks
  exit 0
fi

for tool in convert espeak-ng sox soxi python3; do
  command -v "$tool" >/dev/null 2>&1 || die "'$tool' not found; see the list at the top of this script"
done
fc-list 2>/dev/null | grep -q "Noto Color Emoji" || die "font 'Noto Color Emoji' not found (fonts-noto-color-emoji)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$pic_dir" "$snd_dir"

echo "making pictures in $pic_dir"

# The hands: the emoji drawn large, cut to their edges and centred on a clear 150 x 150 square.
for pair in "グー|✊" "チョキ|✌" "パー|✋"; do
  name=${pair%%|*}
  glyph=${pair#*|}
  convert -background none "pango:<span font=\"Noto Color Emoji 100\">$glyph</span>" \
    -trim +repage -resize 150x150 -gravity center -extent 150x150 \
    "${png_out[@]}" "PNG32:$pic_dir/$name.png"
  report "$pic_dir/$name.png" "150x150 RGBA (alpha channel)"
done

# The opponent: a round, cheerful face under a large red bow. Outlines and eyes use a very dark
# blue-grey instead of black, so that black stays free for the colour key.
dark='#141420'
convert -size 232x200 xc:none -antialias \
  -stroke "$dark" -strokewidth 3 \
  -fill '#7a4a2a' -draw "ellipse 116,128 108,70 0,360" \
  -fill '#ffe3c8' \
  -draw "path 'M 22,150 Q 30,96 70,92 Q 116,70 162,92 Q 204,96 212,150 Q 208,190 116,196 Q 26,190 22,150 Z'" \
  -fill '#7a4a2a' \
  -draw "path 'M 40,92 Q 80,78 92,104 Q 104,82 116,104 Q 128,82 140,104 Q 152,78 192,92 Q 170,64 116,62 Q 62,64 40,92 Z'" \
  -fill '#d81e2c' \
  -draw "path 'M 116,46 Q 70,0 22,18 Q 6,46 34,70 Q 76,74 116,46 Z'" \
  -draw "path 'M 116,46 Q 162,0 210,18 Q 226,46 198,70 Q 156,74 116,46 Z'" \
  -fill white -strokewidth 2 \
  -draw "path 'M 28,26 Q 22,46 38,62 L 44,56 Q 32,44 36,30 Z'" \
  -draw "path 'M 204,26 Q 210,46 194,62 L 188,56 Q 200,44 196,30 Z'" \
  -fill '#b0141f' -strokewidth 3 -draw "ellipse 116,46 16,14 0,360" \
  -fill "$dark" -strokewidth 1 -draw "ellipse 80,130 11,17 0,360" -draw "ellipse 152,130 11,17 0,360" \
  -fill white -stroke none -draw "ellipse 76,123 4,6 0,360" -draw "ellipse 148,123 4,6 0,360" \
  -fill '#ff9aa8' -draw "ellipse 56,158 14,7 0,360" -draw "ellipse 176,158 14,7 0,360" \
  -stroke "$dark" -strokewidth 2 -fill '#c8283a' \
  -draw "path 'M 96,160 Q 116,164 136,160 Q 132,184 116,184 Q 100,184 96,160 Z'" \
  -stroke none -fill '#ff8c9a' -draw "ellipse 116,177 9,5 0,360" \
  "$work/opponent.png"
# A colour key is all or nothing: cut the soft edge at one half, then put the cut-out on black.
convert "$work/opponent.png" -alpha extract -threshold 50% "${png_out[@]}" "PNG24:$work/opponent_shape.png"
convert "$work/opponent.png" -channel A -threshold 50% +channel \
  -background black -alpha remove -alpha off "${png_out[@]}" "PNG24:$pic_dir/ゆっくり霊夢.png"
rm -f "$pic_dir/ゆっくり霊夢_a.png"
report "$pic_dir/ゆっくり霊夢.png" "232x200 RGB on black (black colour key)"

# The player: a pale, downcast face with sad brows, gloom lines and a drop of sweat. The mask
# keeps the soft edge; the picture under its clear parts is the outline colour, not black.
outline='#28283c'
convert -size 200x120 xc:none -antialias \
  -stroke "$outline" -strokewidth 3 -fill '#f4ecd8' \
  -draw "path 'M 10,70 Q 10,10 100,8 Q 190,10 190,70 Q 188,114 100,114 Q 12,114 10,70 Z'" \
  -stroke '#8c90c8' -strokewidth 2 \
  -draw "line 74,16 74,30" -draw "line 86,14 86,32" -draw "line 98,13 98,33" \
  -draw "line 110,13 110,33" -draw "line 122,14 122,32" \
  -stroke "$outline" -fill none -strokewidth 3 \
  -draw "path 'M 40,50 Q 56,48 70,38'" -draw "path 'M 160,50 Q 144,48 130,38'" \
  -fill "$outline" -strokewidth 1 -draw "ellipse 62,74 5,5 0,360" -draw "ellipse 138,74 5,5 0,360" \
  -draw "path 'M 82,83 Q 90,102 100,89 Q 110,102 118,83 L 115,83 Q 109,95 100,83 Q 91,95 85,83 Z'" \
  -stroke '#5a86c8' -fill '#bcd8ff' -strokewidth 2 \
  -draw "path 'M 174,26 Q 183,42 174,48 Q 165,42 174,26 Z'" \
  "$work/player.png"
convert "$work/player.png" -background "$outline" -alpha remove -alpha off \
  "${png_out[@]}" "PNG24:$pic_dir/しょぼん.png"
convert "$work/player.png" -alpha extract "${png_out[@]}" "PNG24:$pic_dir/しょぼん_a.png"
report "$pic_dir/しょぼん.png" "200x120 RGB, no alpha"
report "$pic_dir/しょぼん_a.png" "200x120 grey mask (companion alpha)"

echo "making clips in $snd_dir"
for spec in "${clips[@]}"; do
  stem=${spec%%|*}
  kana=${spec#*|}
  out="$snd_dir/$stem.wav"
  espeak-ng -v ja -w "$work/voice.wav" "$kana"
  # -R: fixed seeds; -D: no dither, so a rerun gives the same samples. Leading silence is cut
  # (the first sound within 10 ms), trailing silence too, then the rate goes up to the mixer's.
  sox -R -D "$work/voice.wav" -t wav -e signed-integer -b 16 -c 1 "$work/clip.wav" \
    silence 1 0.01 1% reverse silence 1 0.01 0.5% reverse rate -v 44100
  seconds=$(soxi -D "$work/clip.wav")
  if awk -v s="$seconds" 'BEGIN { exit !(s > 2.0) }'; then
    tempo=$(awk -v s="$seconds" 'BEGIN { printf "%.3f", s / 1.9 }')
    sox -R -D "$work/clip.wav" -t wav -e signed-integer -b 16 -c 1 "$work/fast.wav" tempo -s "$tempo"
    mv "$work/fast.wav" "$work/clip.wav"
    seconds=$(soxi -D "$work/clip.wav")
  fi
  mv "$work/clip.wav" "$out"
  report "$out" "$(printf '%.3f s' "$seconds")  「$kana」"
done

make_icons
MAKE_ASSETS_SHAPE="$work/opponent_shape.png" run_checks

#!/usr/bin/env python3
"""Writes the tree that bench/pack.sh packs: about SIZE MiB of what a game's
asset folder holds, in fixed shares. Deterministic for one SIZE.

  source text      30%  C and C++ headers of this machine, copied round
  small files      10%  4,000 files' worth of short text and binary records
  PNG pictures     15%  gradients with noise, deflated as PNG does
  WAV sounds       20%  16-bit PCM tones with noise
  compressed       10%  text already deflated (.gz)
  random           15%  incompressible bytes

Usage: make_pack_tree.py DIR [SIZE_MIB]
"""
import gzip
import os
import random
import struct
import sys
import zlib

MIB = 1 << 20


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def source_text(root, budget):
    headers = []
    for base in ("/usr/include", "/usr/share/doc"):
        for folder, _, names in os.walk(base):
            for name in sorted(names):
                if name.endswith((".h", ".hpp", ".txt", ".md", ".html")):
                    headers.append(os.path.join(folder, name))
    headers.sort()
    # Names that differ only in ASCII case (ipt_ecn.h, ipt_ECN.h) are one name
    # in an archive: keep the first of each, as a game team's tree would.
    seen = set()
    unique = []
    for path in headers:
        key = os.path.relpath(path, "/usr").replace(os.sep, "_")[:120].lower()
        if key not in seen:
            seen.add(key)
            unique.append(path)
    headers = unique
    written, round_ = 0, 0
    while written < budget and headers:
        for path in headers:
            try:
                with open(path, "rb") as f:
                    data = f.read(budget - written)
            except OSError:
                continue
            if not data:
                continue
            rel = os.path.relpath(path, "/usr").replace(os.sep, "_")
            write(os.path.join(root, "src", str(round_), rel[:120]), data)
            written += len(data)
            if written >= budget:
                break
        round_ += 1


def small_files(root, budget, rng):
    words = [b"rock", b"paper", b"scissors", b"win", b"draw", b"lose", b"frame", b"clip"]
    written, n = 0, 0
    while written < budget:
        if n % 2:
            data = b" ".join(rng.choice(words) for _ in range(rng.randint(50, 700)))
        else:
            data = b"".join(struct.pack("<IHH", n, rng.randint(0, 65535), i) for i in range(rng.randint(20, 400)))
        write(os.path.join(root, "data", f"{n // 500:03d}", f"record{n:05d}.bin"), data)
        written += len(data)
        n += 1


def png(width, height, rng):
    rows = bytearray()
    noise = rng.randbytes(width * 3)
    for y in range(height):
        rows.append(0)
        line = bytearray((x * 255 // width + y) & 0xFF for x in range(width)) * 3
        for i in range(0, len(line), 7):
            line[i] ^= noise[(i + y) % len(noise)] & 0x0F
        rows += line
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b"")


def pictures(root, budget, rng):
    written, n = 0, 0
    while written < budget:
        data = png(512, 384, rng)
        write(os.path.join(root, "pictures", f"picture{n:04d}.png"), data)
        written += len(data)
        n += 1


def wav(seconds, pitch, rng):
    rate = 44100
    period = [int(12000 * ((i * pitch // 100) % 200 - 100) / 100) for i in range(200)]
    cycle = struct.pack(f"<{len(period)}h", *period)
    body = bytearray(cycle * (rate * seconds // len(period)))
    noise = rng.randbytes(len(body) // 64)
    for i, b in enumerate(noise):
        body[i * 64] = b
    fmt = struct.pack("<HHIIHH", 1, 1, rate, rate * 2, 2, 16)
    return (b"RIFF" + struct.pack("<I", 36 + len(body)) + b"WAVE" + b"fmt " + struct.pack("<I", 16) + fmt +
            b"data" + struct.pack("<I", len(body)) + bytes(body))


def sounds(root, budget, rng):
    written, n = 0, 0
    while written < budget:
        data = wav(6, 100 + n % 50, rng)
        write(os.path.join(root, "sounds", f"sound{n:03d}.wav"), data)
        written += len(data)
        n += 1


def compressed(root, budget, rng):
    written, n = 0, 0
    words = [b"janken", b"archive", b"segment", b"escape", b"window", b"match"]
    while written < budget:
        text = b"\n".join(b" ".join(rng.choice(words) for _ in range(12)) + b" %d" % i for i in range(60000))
        data = gzip.compress(text, 6, mtime=0)
        write(os.path.join(root, "compressed", f"log{n:03d}.gz"), data)
        written += len(data)
        n += 1


def random_data(root, budget, rng):
    written, n = 0, 0
    while written < budget:
        size = min(16 * MIB, budget - written)
        write(os.path.join(root, "random", f"blob{n:02d}.bin"), rng.randbytes(size))
        written += size
        n += 1


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    root = sys.argv[1]
    total = int(sys.argv[2]) * MIB if len(sys.argv) == 3 else 512 * MIB
    rng = random.Random(2026)
    source_text(root, total * 30 // 100)
    small_files(root, total * 10 // 100, rng)
    pictures(root, total * 15 // 100, rng)
    sounds(root, total * 20 // 100, rng)
    compressed(root, total * 10 // 100, rng)
    random_data(root, total * 15 // 100, rng)


if __name__ == "__main__":
    main()

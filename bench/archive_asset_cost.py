#!/usr/bin/env python3
"""Measures what clips inside a small but hostile サウンド.DXA cost the game, as
tests/e2e/asset_cost.py does for loose assets (peak RSS from GNU time, first
frame, CPU idle and while a throw is held): the archive stands in for the
folder "サウンド" in the game's working directory.

  archive_asset_cost.py --binary janken --packer janken-archive --assets DIR \\
      --close-helper close_window [SET...]

Sets (all by default):
  sparse-wavs   the nine clips as 450 MiB PCM WAVs of silence, packed by the
                packer (an archive of about 2 MB)
  shared-block  nine entries whose table points them all at one compressed
                block of a 512 MiB PCM WAV of silence (the reader accepts it)
  most          the most every bound allows at once, both folders as archives:
                the five pictures as asset_cost.py's large-png, the nine clips
                as 179 s of 8 kHz mono (31.6 MB each once converted)
Prints one line per set.
"""

from __future__ import annotations

import argparse
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

import asset_cost  # noqa: E402
from test_faults import CLIPS, PICTURES  # noqa: E402

PACKER = ""


def wav_header(data_size: int) -> bytes:
    """44.1 kHz 16-bit stereo PCM with `data_size` bytes of samples to follow."""
    fmt = struct.pack("<HHIIHH", 1, 2, 44100, 44100 * 4, 4, 16)
    body_size = 4 + 8 + len(fmt) + 8 + data_size
    return (b"RIFF" + struct.pack("<I", body_size) + b"WAVE" + b"fmt " +
            struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", data_size))


def packed(files: dict[str, int | bytes]) -> bytes:
    """The archive of a folder packed by the packer: name -> the file's bytes,
    or the size of the samples of a sparse WAV of silence."""
    with tempfile.TemporaryDirectory(prefix="janken-asset-archive-") as scratch:
        folder = os.path.join(scratch, "folder")
        os.makedirs(folder)
        for name, content in files.items():
            with open(os.path.join(folder, name), "wb") as f:
                if isinstance(content, bytes):
                    f.write(content)
                else:
                    f.write(wav_header(content))
                    f.truncate(44 + content)
        archive = os.path.join(scratch, "folder.DXA")
        subprocess.run([PACKER, "pack", folder, archive], check=True, stdout=subprocess.DEVNULL)
        with open(archive, "rb") as f:
            return f.read()


def key() -> bytes:
    """The default key, made as the format's reader makes it."""
    mask = (0x1F, 0x5E, 0x93, 0xC4, 0x27, 0x68, 0xB9, 0xEA, 0x3D, 0x72, 0xA1, 0xD6)
    out = []
    for i, m in enumerate(mask):
        v, r = 0xAA ^ m, i % 8
        out.append(((v << r) | (v >> ((8 - r) % 8))) & 0xFF)
    return bytes(out)


def scrambled(data: bytes) -> bytearray:
    k = key()
    return bytearray(b ^ k[i % 12] for i, b in enumerate(data))


def sparse_wavs() -> bytes:
    return packed({os.path.basename(c): 450 << 20 for c in CLIPS})


def shared_block() -> bytes:
    """One large clip and eight small ones, whose entries are then made to
    point at the large one's block."""
    names = [os.path.basename(c) for c in CLIPS]
    plain = scrambled(packed({n: (512 << 20) if i == 0 else 4 for i, n in enumerate(names)}))
    _, _, _, _, table, file_table, _ = struct.unpack_from("<HHIIIII", plain, 0)
    entries = table + file_table
    records = []
    at = entries
    while at + 44 <= len(plain):
        name_offset, attributes = struct.unpack_from("<II", plain, at)
        if attributes & 0x10 == 0 and name_offset < len(plain) - table:
            records.append(at)
        at += 44
        if len(records) == len(names):
            break
    large = max(records, key=lambda r: struct.unpack_from("<I", plain, r + 36)[0])
    data_offset, size, compressed = struct.unpack_from("<III", plain, large + 32)
    for r in records:
        struct.pack_into("<III", plain, r + 32, data_offset, size, compressed)
    return bytes(scrambled(bytes(plain)))


def most_pictures() -> bytes:
    return packed({os.path.basename(p): asset_cost.large_png() for p in PICTURES})


def most_clips() -> bytes:
    clip = asset_cost.wav(1, 8000, 8, bytes(range(256)) * (8000 * 179 // 256))
    return packed({os.path.basename(c): clip for c in CLIPS})


# As asset_cost.py's sets: (pictures, other files) by path in the working
# directory. The archives go with the other files, since asset_cost.py
# removes the companion of every picture it writes.
ARCHIVE_SETS = {
    "sparse-wavs": ({}, {"サウンド.DXA": sparse_wavs}),
    "shared-block": ({}, {"サウンド.DXA": shared_block}),
    "most": ({}, {"画像.DXA": most_pictures, "サウンド.DXA": most_clips}),
}


def main() -> None:
    global PACKER
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("sets", nargs="*", help="the sets to measure: " + ", ".join(ARCHIVE_SETS))
    parser.add_argument("--packer", required=True)
    parser.add_argument("--binary", required=True)
    parser.add_argument("--assets", required=True)
    parser.add_argument("--close-helper", required=True)
    args = parser.parse_args()
    PACKER = os.path.abspath(args.packer)
    asset_cost.SETS.clear()
    asset_cost.SETS.update(ARCHIVE_SETS)
    sys.argv = [sys.argv[0], "--binary", args.binary, "--assets", args.assets,
                "--close-helper", args.close_helper, *(args.sets or ARCHIVE_SETS)]
    asset_cost.main()


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Measures what hostile but legal assets cost the game: its peak resident
memory (GNU time's "Maximum resident set size"), the seconds until its first
frame shows, and the CPU it takes while idle and while a throw is held (the frame
loop drawing the pictures). Each asset set replaces the game's own files in
a working directory of its own; the game runs in its own Xvfb as in the e2e
tests, and is closed with the standard close request.

  asset_cost.py --binary janken --assets DIR --close-helper close_window [SET...]

Sets (all by default):
  game          the game's own assets, for comparison
  sparse-png    the five pictures as 8192 x 8192 1-bit PNGs, every other pixel
                transparent (18 KB each)
  large-png     the five pictures as 1448 x 1448 PNGs of opaque and translucent
                pixels in turn: the most runs a picture may have
  slow-wav      the nine clips as 180 frames of 8 channels, 32 bits, 1 Hz
                (5,804 bytes each)
  long-8bit-wav the nine clips as 20 s of 8-bit mono 8 kHz
Prints one line per set.
"""

from __future__ import annotations

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

import harness
from harness import Config, Run
from test_faults import CLIPS, PICTURES, first_frame_shown

CPU_SECONDS = 4


def png(width: int, height: int, depth: int, colour_type: int, row: bytes,
        palette: bytes = b"", trns: bytes = b"") -> bytes:
    def chunk(kind: bytes, body: bytes) -> bytes:
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    raw = (b"\0" + row) * height
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth,
                                                           colour_type, 0, 0, 0))
    if palette:
        out += chunk(b"PLTE", palette)
    if trns:
        out += chunk(b"tRNS", trns)
    return out + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def sparse_png() -> bytes:
    """8192 x 8192, 1 bit a pixel: transparent black and white in turn."""
    return png(8192, 8192, 1, 3, b"\x55" * 1024, palette=b"\0\0\0\xff\xff\xff", trns=b"\0")


def large_png() -> bytes:
    """1448 x 1448 RGBA: opaque and half-transparent white in turn."""
    return png(1448, 1448, 8, 6, b"\xff\xff\xff\xff\xff\xff\xff\x80" * 724)


def wav(channels: int, rate: int, bits: int, data: bytes) -> bytes:
    block = channels * bits // 8
    fmt = struct.pack("<HHIIHH", 1, channels, rate, rate * block, block, bits)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt
    body += b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


SETS = {
    "game": ({}, {}),
    "sparse-png": ({p: sparse_png for p in PICTURES}, {}),
    "large-png": ({p: large_png for p in PICTURES}, {}),
    "slow-wav": ({}, {c: lambda: wav(8, 1, 32, b"\x11" * (180 * 8 * 4)) for c in CLIPS}),
    "long-8bit-wav": ({}, {c: lambda: wav(1, 8000, 8, b"\x90" * (8000 * 20)) for c in CLIPS}),
}


def game_pid(wrapper_pid: int) -> int:
    """The game, the child of GNU time."""
    with open(f"/proc/{wrapper_pid}/task/{wrapper_pid}/children") as f:
        children = f.read().split()
    return int(children[0])


def cpu_seconds(pid: int) -> float:
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def cpu_share(pid: int, seconds: float) -> float:
    before = cpu_seconds(pid)
    time.sleep(seconds)
    return (cpu_seconds(pid) - before) / seconds * 100


def measure(run: Run, name: str) -> str:
    pictures, clips = SETS[name]
    workdir = run.make_workdir(name)
    for files in (pictures, clips):
        for path, make in files.items():
            with open(os.path.join(workdir, path), "wb") as f:
                f.write(make())
    for path in pictures:  # the companions would stand for the old pictures
        companion = re.sub(r"\.png$", "_a.png", path)
        if os.path.exists(os.path.join(workdir, companion)):
            os.remove(os.path.join(workdir, companion))
    timing = run.path(f"{name}.time")
    game = run.start_game(workdir, label=name, wrapper=["/usr/bin/time", "-v", "-o", timing])
    run.wait_for("the window", lambda: not game.alive() or run.window_count() > 0, 300, 0.05)
    run.wait_for("the first frame", lambda: first_frame_shown(run), 300, 0.05)
    shown = time.monotonic() - game.started
    run.wait_for_focus(60)
    pid = game_pid(game.process.pid)
    idle = cpu_share(pid, CPU_SECONDS)
    run.key_down("2")
    held = cpu_share(pid, CPU_SECONDS)
    run.key_up("2")
    game.close_request()
    game.wait_exit(120)
    with open(timing) as f:
        rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", f.read()).group(1))
    return (f"{name}: peak RSS {rss / 1024:.1f} MB, first frame after {shown:.2f} s, "
            f"CPU {idle:.0f} % idle, {held:.0f} % while a throw is held")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("sets", nargs="*", help="the sets to measure: " + ", ".join(SETS))
    parser.add_argument("--binary", required=True)
    parser.add_argument("--assets", required=True)
    parser.add_argument("--close-helper", required=True)
    args = parser.parse_args()
    unknown = [name for name in args.sets if name not in SETS]
    if unknown:
        parser.error(f"unknown set(s): {', '.join(unknown)}")
    config = Config(os.path.abspath(args.binary), os.path.abspath(args.assets),
                    os.path.abspath(args.close_helper))
    root = tempfile.mkdtemp(prefix="janken-asset-cost-")
    run = Run(config, "asset_cost", root)
    failed = False
    try:
        for name in args.sets or list(SETS):
            print(measure(run, name), flush=True)
            run.cleanup()
            run.games.clear()
            run.xserver = None
    except Exception as error:  # noqa: BLE001 - reported with the output kept
        failed = True
        print(f"asset_cost: {error}", file=sys.stderr)
        harness.print_outputs(run, True)
    finally:
        run.cleanup()
    if failed:
        print(f"scratch folder kept: {root}", file=sys.stderr)
        sys.exit(1)
    shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()

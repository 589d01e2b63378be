#!/usr/bin/env python3
"""Key release -> first sample of the clip, measured on the real game.

    bench/key_latency.py [--build DIR] [--throws N]

The game runs in an X server of its own (Xvfb) with SDL's disk audio driver,
which writes the mixed output to a file at real-time pace: each buffer is
written when the mixer has just filled it, then the driver waits one buffer's
time. A throw is a real key press of "2" through XTEST (what `xdotool`
uses), held 0.2 s; the release is sent from this script, and its time is taken
when the X server has processed it (XSync returned). Meanwhile the script
watches the output file grow (a stat every 0.5 ms), then finds where the clip
starts in it (its first samples, as the mixer writes them) and reports when
the mixer wrote that sample, minus the release time (see written_at: the
file grows through a stdio buffer, a few mixer buffers at a time). N throws (default
30); the median and the worst are printed.
"""

from __future__ import annotations

import argparse
import ctypes
import os
import re
import shutil
import statistics
import sys
import tempfile
import time
from array import array

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import harness  # noqa: E402

FRAME_BYTES = 4  # 16-bit stereo
MATCH_FRAMES = 64
KEY = "2"


class XTest:
    """Key events through the XTEST extension, on a connection of our own."""

    def __init__(self, display: str):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError(f"cannot open display {display}")

    def key(self, name: str, down: bool) -> float:
        """Sends one key event; returns the time the server had it."""
        code = self.x11.XKeysymToKeycode(self.display, self.x11.XStringToKeysym(name.encode()))
        self.xtst.XTestFakeKeyEvent(self.display, code, int(down), 0)
        self.x11.XSync(self.display, 0)
        return time.monotonic()

    def close(self) -> None:
        self.x11.XCloseDisplay(self.display)


def watch_growth(path: str, seconds: float) -> list[tuple[float, int]]:
    """(time, size) each time the file's size changes, for `seconds`."""
    growth = []
    size = -1
    end = time.monotonic() + seconds
    while (now := time.monotonic()) < end:
        try:
            new = os.stat(path).st_size
        except FileNotFoundError:
            new = 0
        if new != size:
            growth.append((now, new))
            size = new
        time.sleep(0.0005)
    return growth


def written_at(growth: list[tuple[float, int]], first: int,
               buffer_bytes: int) -> tuple[float, float]:
    """When the mixer wrote the buffer holding byte `first` of the output: an
    estimate and an upper bound. The driver writes each mixer buffer through
    a stdio buffer, so the file grows in steps of several mixer buffers; a
    step's time is when its last buffer was written, and the buffers before
    it in the step went out at real-time pace, one buffer's duration apart."""
    end = (first // buffer_bytes + 1) * buffer_bytes
    for t, size in growth:
        if size >= end:
            return t - (size - end) / (FRAME_BYTES * harness.MIXER_RATE), t
    raise RuntimeError("the clip began more than 250 ms after the release")


def clip_start(output: array, from_frame: int, clips: dict[str, array]) -> tuple[int, str]:
    """The first frame at or after `from_frame` where one of the clips begins."""
    for frame in range(from_frame, len(output) // 2):
        if output[2 * frame] == 0 and output[2 * frame + 1] == 0:
            continue
        for name, clip in clips.items():
            n = min(MATCH_FRAMES, len(clip) // 2)
            if output[2 * frame:2 * (frame + n)] == clip[:2 * n]:
                return frame, name
        raise RuntimeError(f"sound at frame {frame} is none of the clips")
    raise RuntimeError("no clip in the output")


def mixer_buffer_frames(game: harness.Game) -> int:
    """The mixer's buffer, in frames, as the game's log states it."""
    for line in game.log_lines():
        match = re.search(r"サウンド：.* (\d+) フレーム", line)
        if match:
            return int(match.group(1))
    return 1024  # before the log said it


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--throws", type=int, default=30)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    config = harness.Config(os.path.join(build, "janken"), os.path.join(ROOT, "assets"),
                            os.path.join(build, "tests", "e2e", "close_window"))
    # The clips that a throw of scissors can play, as the stereo mixer writes them.
    clips = {}
    for stem in ("勝ち", "あいこ", "負け"):
        path = os.path.join(config.assets, "サウンド", f"{stem}２.wav")
        clips[stem] = harness.as_mixer_output(harness.read_clip(path))
    longest = max(len(c) for c in clips.values()) / 2 / harness.MIXER_RATE

    root = tempfile.mkdtemp(prefix="janken-latency-")
    run = harness.Run(config, "latency", root)
    latencies, bounds = [], []
    try:
        game = run.start_game(run.make_workdir())
        run.wait_for_focus()
        time.sleep(0.5)
        keys = XTest(run.start_xserver())
        for _ in range(args.throws):
            keys.key(KEY, True)
            time.sleep(harness.TAP_SECONDS)
            released = keys.key(KEY, False)
            at_release = os.stat(game.audio_path).st_size
            growth = watch_growth(game.audio_path, 0.25)
            time.sleep(longest + 0.2)  # the clip plays to its end before the next throw
            output = game.audio()
            frame, _ = clip_start(output, at_release // FRAME_BYTES, clips)
            estimate, bound = written_at(growth, frame * FRAME_BYTES,
                                         mixer_buffer_frames(game) * FRAME_BYTES)
            latencies.append(1000 * (estimate - released))
            bounds.append(1000 * (bound - released))
        keys.close()
        log = [line.strip() for line in game.log_lines() if "サウンド：" in line]
    finally:
        run.cleanup()
        shutil.rmtree(root, ignore_errors=True)

    print(f"{len(latencies)} throws; {os.cpu_count()} cores; load average "
          f"{os.getloadavg()[0]:.1f}; game's log: {' '.join(log)}")
    print("key release -> first sample of the clip written: median "
          f"{statistics.median(latencies):.1f} ms, worst {max(latencies):.1f} ms, best "
          f"{min(latencies):.1f} ms (upper bounds, when the file had grown past it: median "
          f"{statistics.median(bounds):.1f} ms, worst {max(bounds):.1f} ms)")
    print("targets: median <= 25 ms: " + ("met" if statistics.median(latencies) <= 25
                                          else "MISSED") +
          "; worst <= 45 ms: " + ("met" if max(latencies) <= 45 else "MISSED"))
    return 0


if __name__ == "__main__":
    sys.exit(main())

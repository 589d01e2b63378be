#!/usr/bin/env python3
"""Key release -> first sample of the clip, measured on the real game.

    bench/key_latency.py [--build DIR] [--throws N]

The game runs in an X server of its own (Xvfb) with SDL's disk audio driver,
which writes the mixed output to a file at real-time pace: each mixer buffer
is written as soon as it is mixed, then the driver waits one buffer's time.
bench/unbuffered_audio_file.c is preloaded into the game so that those writes
reach the file as they happen (stdio would otherwise hold several buffers
back). A throw is a real key press of "2" through XTEST (what `xdotool` uses),
held 0.2 s; the release is sent from this script and timed when the X server
has processed it (XSync returned). Meanwhile the script stats the output file
every 0.5 ms; it then finds where the clip starts in the output (its first
samples, as the mixer writes them) and reports when the file first held that
sample, minus the release time: if this script is scheduled late on a busy
machine, a figure can only come out later than the truth, never earlier.
N throws (default 30); the median and the worst are printed.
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


def written_at(growth: list[tuple[float, int]], end: int) -> float:
    """When the file first held `end` bytes."""
    for t, size in growth:
        if size >= end:
            return t
    raise RuntimeError("the clip began more than 250 ms after the release")


def smallest_step(growth: list[tuple[float, int]]) -> int:
    """The smallest growth seen: one write of the driver, unless stdio holds
    writes back (a late poll can see two writes as one, never less than one)."""
    return min((b - a for (_, a), (_, b) in zip(growth, growth[1:]) if b > a), default=0)


class LatencyRun(harness.Run):
    """A run whose game writes its audio file unbuffered."""

    preload = ""

    def env(self, runtime_dir: str, audio_path: str) -> dict[str, str]:
        env = super().env(runtime_dir, audio_path)
        env["LD_PRELOAD"] = self.preload
        return env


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


def mixer_buffer_frames_of(log: list[str]) -> int:
    """The mixer's buffer, in frames, as the game's log states it."""
    for line in log:
        match = re.search(r"サウンド：.* (\d+) フレーム", line)
        if match:
            return int(match.group(1))
    raise RuntimeError("the game's log does not state its mixer buffer: give --buffer-frames")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--game", help="the game to measure (default: BUILD/janken), for "
                        "example an older build to compare with")
    parser.add_argument("--throws", type=int, default=30)
    parser.add_argument("--buffer-frames", type=int,
                        help="the mixer's buffer, for a game whose log does not state it")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    game_binary = os.path.abspath(args.game or os.path.join(build, "janken"))
    config = harness.Config(game_binary, os.path.join(ROOT, "assets"),
                            os.path.join(build, "tests", "e2e", "close_window"))
    # The clips that a throw of scissors can play, as the stereo mixer writes them.
    clips = {}
    for stem in ("勝ち", "あいこ", "負け"):
        path = os.path.join(config.assets, "サウンド", f"{stem}２.wav")
        clips[stem] = harness.as_mixer_output(harness.read_clip(path))
    longest = max(len(c) for c in clips.values()) / 2 / harness.MIXER_RATE

    root = tempfile.mkdtemp(prefix="janken-latency-")
    LatencyRun.preload = os.path.join(build, "bench", "libunbuffered_audio_file.so")
    run = LatencyRun(config, "latency", root)
    latencies, step = [], 1 << 30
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
            latencies.append(1000 * (written_at(growth, (frame + 1) * FRAME_BYTES) - released))
            step = min(step, smallest_step(growth) or step)
        keys.close()
        log = [line.strip() for line in game.log_lines() if "サウンド：" in line]
    finally:
        run.cleanup()
        shutil.rmtree(root, ignore_errors=True)

    print(f"{len(latencies)} throws; {os.cpu_count()} cores; load average "
          f"{os.getloadavg()[0]:.1f}; game's log: {' '.join(log)}")
    buffer_bytes = (args.buffer_frames or mixer_buffer_frames_of(log)) * FRAME_BYTES
    print("key release -> first sample of the clip written: median "
          f"{statistics.median(latencies):.1f} ms, worst {max(latencies):.1f} ms, best "
          f"{min(latencies):.1f} ms")
    if step > buffer_bytes:
        print(f"warning: the output never grew by less than {step} bytes, more than one mixer "
              f"buffer ({buffer_bytes}): the file was written buffered and the figures are late")
    print("targets: median <= 25 ms: " + ("met" if statistics.median(latencies) <= 25
                                          else "MISSED") +
          "; worst <= 45 ms: " + ("met" if max(latencies) <= 45 else "MISSED"))
    return 0


if __name__ == "__main__":
    sys.exit(main())

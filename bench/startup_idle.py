#!/usr/bin/env python3
"""Start-up time, resident memory and idle CPU of the game, side by side with
the smallest SDL2 program that shows a software-drawn 640 x 480 window
(bench/small_window.c), all in one run on an X server of their own (Xvfb).

    bench/startup_idle.py [--build DIR] [--starts N] [--idle-seconds S]

For each program: start -> window mapped and start -> first frame (the
median and the range of N starts, 20 by default, the programs taking turns),
then the resident memory
and the CPU it uses while its screen stands still. "First frame" is the first
moment the window shows exactly what it shows once settled (for the game: the
idle screen with every picture and text); bench/frame_watch reads the window
from the X server every 2 ms to see it. The game runs from a folder of loose
files and from one holding only archives made by our packer.

The game runs as a user would start it: no SDL variables set, so on a machine
without a sound card its audio device fails to open (it says so in Log.txt).
--audio dummy gives it SDL's silent real-time audio device instead.
"""

from __future__ import annotations

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from harness import XServer  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
PAGE = os.sysconf("SC_PAGE_SIZE")


def cpu_seconds(pid: int) -> float:
    """User + system CPU time of a process so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def resident_mb(pid: int) -> float:
    with open(f"/proc/{pid}/statm") as f:
        return int(f.read().split()[1]) * PAGE / 2**20


def watch(watcher: str, mode: str, file: str, command: list[str], cwd: str, env: dict,
          extra: list[str] = ()) -> subprocess.Popen:
    return subprocess.Popen([watcher, mode, file, *extra, "--", *command], cwd=cwd, env=env,
                            stdout=subprocess.PIPE, text=True)


def read_fields(process: subprocess.Popen, until: str) -> dict[str, float]:
    """Reads "name value" lines until the line named `until` (or the end)."""
    fields = {}
    for line in process.stdout:
        name, value = line.split()
        fields[name] = float(value)
        if name == until:
            break
    return fields


class Subject:
    def __init__(self, name: str, command: list[str], cwd: str):
        self.name, self.command, self.cwd = name, command, cwd
        self.reference = os.path.join(cwd, "..", f"{name.replace(' ', '_')}.ref")


def capture(subject: Subject, args, env: dict) -> None:
    watcher = os.path.join(args.build, "bench", "frame_watch")
    p = watch(watcher, "capture", subject.reference, subject.command, subject.cwd, env)
    p.communicate(timeout=60)
    if p.returncode != 0:
        raise RuntimeError(f"{subject.name}: could not capture its settled window")


def time_start(subject: Subject, args, env: dict) -> tuple[float, float]:
    """(start -> window mapped, start -> first frame) of one start, in ms."""
    watcher = os.path.join(args.build, "bench", "frame_watch")
    p = watch(watcher, "time", subject.reference, subject.command, subject.cwd, env)
    fields = read_fields(p, "frame")
    p.communicate(timeout=60)
    if "frame" not in fields:
        raise RuntimeError(f"{subject.name}: the settled picture never showed")
    return fields["mapped"], fields["frame"]


def measure_idle(subject: Subject, args, env: dict, xserver_pid: int) -> dict:
    """Resident memory and CPU of a start that has settled."""
    watcher = os.path.join(args.build, "bench", "frame_watch")
    p = watch(watcher, "time", subject.reference, subject.command, subject.cwd, env, ["--keep"])
    fields = read_fields(p, "frame")
    pid = int(fields["pid"])
    time.sleep(2)
    cpu0, x0, t0 = cpu_seconds(pid), cpu_seconds(xserver_pid), time.monotonic()
    time.sleep(args.idle_seconds)
    cpu1, x1, t1 = cpu_seconds(pid), cpu_seconds(xserver_pid), time.monotonic()
    rss = resident_mb(pid)
    os.kill(pid, signal.SIGTERM)
    p.communicate(timeout=30)
    return {"rss": rss, "cpu": 100 * (cpu1 - cpu0) / (t1 - t0),
            "xcpu": 100 * (x1 - x0) / (t1 - t0)}


def measure(subjects: list[Subject], args, env: dict, xserver_pid: int) -> dict:
    """The starts take turns (small program, game, game, again and again), so
    that a machine whose load changes during the run treats them alike."""
    results = {s.name: {"mapped": [], "frame": []} for s in subjects}
    for s in subjects:
        capture(s, args, env)
    for _ in range(args.starts):
        for s in subjects:
            mapped, frame = time_start(s, args, env)
            results[s.name]["mapped"].append(mapped)
            results[s.name]["frame"].append(frame)
            time.sleep(0.2)
    for s in subjects:
        results[s.name].update(measure_idle(s, args, env, xserver_pid))
    return results


def spread(values: list[float]) -> str:
    return f"{statistics.median(values):6.0f} ms ({min(values):.0f}-{max(values):.0f})"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--game", help="the game to measure (default: BUILD/janken), for "
                        "example an older build to compare with")
    parser.add_argument("--starts", type=int, default=20)
    parser.add_argument("--idle-seconds", type=float, default=10)
    parser.add_argument("--audio", help="SDL_AUDIODRIVER for the game (default: none set)")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)

    scratch = tempfile.mkdtemp(prefix="janken-startup-")
    xserver = XServer(os.path.join(scratch, "xvfb.log"))
    try:
        env = {k: v for k, v in os.environ.items() if not k.startswith("SDL_")}
        env["DISPLAY"] = xserver.display
        env["XDG_RUNTIME_DIR"] = os.path.join(scratch, "runtime")
        os.mkdir(env["XDG_RUNTIME_DIR"], 0o700)
        if args.audio:
            env["SDL_AUDIODRIVER"] = args.audio
        game = os.path.abspath(args.game or os.path.join(args.build, "janken"))
        loose = os.path.join(scratch, "loose")
        shutil.copytree(os.path.join(ROOT, "assets"), loose)
        packed = os.path.join(scratch, "archives")
        os.mkdir(packed)
        packer = os.path.join(args.build, "tools", "janken-archive")
        for folder in ("画像", "サウンド"):
            subprocess.run([packer, "pack", os.path.join(loose, folder),
                            os.path.join(packed, folder + ".DXA")], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        small_dir = os.path.join(scratch, "small")
        os.mkdir(small_dir)
        subjects = [Subject("small program", [os.path.join(args.build, "bench", "small_window")],
                            small_dir),
                    Subject("game, loose files", [game], loose),
                    Subject("game, archives", [game], packed)]
        results = measure(subjects, args, env, xserver.process.pid)
        with open(os.path.join(loose, "Log.txt"), encoding="utf-8", errors="replace") as f:
            log = [line.strip() for line in f if "ウィンドウ" in line or "サウンド" in line]
    finally:
        xserver.stop()
        shutil.rmtree(scratch, ignore_errors=True)

    print(f"{args.starts} starts each; idle over {args.idle_seconds:g} s; "
          f"{os.cpu_count()} cores; load average {os.getloadavg()[0]:.1f}")
    print("game's log: " + " | ".join(log))
    print(f"{'':20} {'start -> window':>24} {'start -> first frame':>24} "
          f"{'resident':>9} {'idle CPU':>9} {'X server':>9}")
    for name, r in results.items():
        print(f"{name:20} {spread(r['mapped']):>24} {spread(r['frame']):>24} "
              f"{r['rss']:6.1f} MB {r['cpu']:7.1f} % {r['xcpu']:7.1f} %")
    small = results["small program"]
    window_ms = statistics.median(small["mapped"])
    print("targets: resident <= 48 MB; idle CPU <= max(3 %, 2 x small program's "
          f"{small['cpu']:.1f} %); first frame <= small program's window {window_ms:.0f} ms + 50 ms")
    for name, r in results.items():
        if name == "small program":
            continue
        cpu_limit = max(3.0, 2 * small["cpu"])
        verdict = [("resident", r["rss"] <= 48),
                   ("idle CPU", r["cpu"] <= cpu_limit),
                   ("first frame", statistics.median(r["frame"]) <= window_ms + 50)]
        print(f"  {name}: " + ", ".join(f"{what} {'met' if ok else 'MISSED'}"
                                        for what, ok in verdict))
    return 0


if __name__ == "__main__":
    sys.exit(main())

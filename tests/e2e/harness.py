"""Runs the real game for the end-to-end tests.

Each test gets its own X server (Xvfb, a free display number chosen by the
server itself), its own scratch folder with a working directory that the test
fills as it likes (assets, archives, nothing at all), its own runtime folder
for the single-instance lock, and the game's audio output written to a file by
SDL's disk audio driver. Keys are real key events (xdotool through XTEST),
screenshots are the X server's own pixels (xwd), and the window is closed with
the standard close request (close_window, built beside the tests).

A test is a function taking a `Run`; `main()` runs one by name from the
command line, keeps its scratch folder (with screenshots of failed checks)
when it fails and removes it otherwise.
"""

from __future__ import annotations

import argparse
import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import wave
from array import array
from dataclasses import dataclass, field
from typing import Callable

import images

SCREEN_WIDTH, SCREEN_HEIGHT = 1024, 768
CLIENT_WIDTH, CLIENT_HEIGHT = 640, 480
MIXER_RATE = 44100
# A key press that outlasts several frames even under a sanitizer build.
TAP_SECONDS = 0.2
# A start with neither a window nor a finished start-up after this long hangs:
# one and a half times as long in a sanitizer build (still within CTest's 120 s
# for a test, so that the harness, not CTest, ends it), five times under a
# wrapper such as valgrind.
START_HANG_SECONDS = 60
# The unprivileged user (and group) that a root test driver runs the game as
# where permission bits matter.
NOBODY = 65534


class CheckFailed(AssertionError):
    pass


def terminate(process: subprocess.Popen) -> None:
    """Ends a process with SIGTERM (which SDL turns into a quit), then SIGKILL."""
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def kill_group(pid: int) -> None:
    """Kills what is left of the process group `pid` leads: whatever a game
    forked and left behind (a child stuck before its exec holds the game's
    files, its instance lock among them)."""
    try:
        os.killpg(pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


def process_tree(pid: int) -> list[str]:
    """The process and its descendants as "pid name state" lines, for a report."""
    lines, todo = [], [pid]
    while todo:
        current = todo.pop()
        try:
            with open(f"/proc/{current}/stat") as f:
                stat = f.read()
            for task in os.listdir(f"/proc/{current}/task"):
                with open(f"/proc/{current}/task/{task}/children") as f:
                    todo += [int(child) for child in f.read().split()]
        except OSError:
            continue
        name, state = stat[stat.index("(") + 1:stat.rindex(")")], stat[stat.rindex(")") + 2]
        lines.append(f"{current} {name} {state}")
    return lines


def _end_with_parent() -> None:
    """Runs in a child before exec: the child gets SIGTERM when the test
    driver dies (for example killed by CTest's timeout), so no Xvfb or game is
    left behind."""
    pr_set_pdeathsig = 1
    ctypes.CDLL(None, use_errno=True).prctl(pr_set_pdeathsig, signal.SIGTERM)


@dataclass
class Config:
    binary: str
    assets: str
    close_helper: str
    keep: bool = False
    sanitized: bool = False


# --- the X server --------------------------------------------------------------

class XServer:
    """An Xvfb of its own, its screen `depth` bits deep; the display number is
    the first free one."""

    def __init__(self, log_path: str, depth: int = 24):
        read_fd, write_fd = os.pipe()
        self._log = open(log_path, "wb")
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
             f"{SCREEN_WIDTH}x{SCREEN_HEIGHT}x{depth}", "-nolisten", "tcp", "-br", "-noreset"],
            pass_fds=(write_fd,), stdout=self._log, stderr=subprocess.STDOUT,
            start_new_session=True, preexec_fn=_end_with_parent)
        os.close(write_fd)
        number = b""
        deadline = time.monotonic() + 20
        with os.fdopen(read_fd, "rb") as pipe:
            while not number.endswith(b"\n") and time.monotonic() < deadline:
                chunk = pipe.read(1)
                if not chunk:
                    break
                number += chunk
        if not number.strip().isdigit():
            self.stop()
            raise RuntimeError(f"Xvfb at depth {depth} did not report a display "
                               f"(see {log_path})")
        self.display = f":{number.strip().decode()}"

    def stop(self) -> None:
        terminate(self.process)
        self._log.close()


# --- one run of the game -------------------------------------------------------

@dataclass
class Game:
    """One started copy of the game."""

    run: "Run"
    workdir: str
    audio_path: str
    out_path: str
    process: subprocess.Popen
    started: float
    exited_at: float | None = None
    # Set once the game has a window or has logged a finished start-up.
    started_up: bool = False

    def alive(self) -> bool:
        return self.process.poll() is None

    def has_started_up(self) -> bool:
        """True once the game has logged a finished start-up or a window is
        up; remembered from then on."""
        if not self.started_up:
            try:
                with open(os.path.join(self.workdir, "Log.txt"), "rb") as f:
                    self.started_up = "初期化が完了しました".encode() in f.read()
            except OSError:
                pass  # no log (yet, or in a folder it cannot write)
        server = self.run.xserver
        if not self.started_up and server is not None:
            try:
                count = subprocess.run([self.run.config.close_helper, "--count"],
                                       env=dict(os.environ, DISPLAY=server.display),
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                       timeout=20, check=True).stdout
                self.started_up = int(count) > 0
            except (ValueError, subprocess.SubprocessError):
                pass  # the X server is gone
        return self.started_up

    def report_unfinished_start(self, what: str) -> None:
        print(f"START HUNG: {os.path.basename(self.out_path)} had no window and no finished "
              f"start-up after {time.monotonic() - self.started:.1f} s; its processes "
              f"(pid name state): {process_tree(self.process.pid)}; {what}", flush=True)

    def end_hung_start(self) -> None:
        """Reports a start that never finished, with the processes it left,
        and kills them all."""
        self.report_unfinished_start("killed")
        kill_group(self.process.pid)

    def wait_exit(self, timeout: float) -> int:
        try:
            code = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise CheckFailed(f"the game did not exit within {timeout} s")
        if self.exited_at is None:
            self.exited_at = time.monotonic()
        return code

    def terminate(self) -> None:
        if self.alive() and not self.has_started_up():
            self.report_unfinished_start("ended")
        terminate(self.process)
        kill_group(self.process.pid)

    def audio(self) -> array:
        """The audio output so far as signed 16-bit samples, L and R interleaved."""
        samples = array("h")
        if os.path.exists(self.audio_path):
            with open(self.audio_path, "rb") as f:
                data = f.read()
            samples.frombytes(data[:len(data) // 4 * 4])
        if sys.byteorder != "little":
            samples.byteswap()
        return samples

    def log_lines(self, folder: str | None = None) -> list[str]:
        """The lines of "Log.txt" in the working directory, or in `folder`
        (CR LF endings kept)."""
        with open(os.path.join(folder or self.workdir, "Log.txt"), "rb") as f:
            return f.read().decode("utf-8").split("\n")

    def output_lines(self) -> list[str]:
        """What the game wrote to stdout and stderr, line by line."""
        with open(self.out_path, "rb") as f:
            return f.read().decode(errors="replace").splitlines()

    def close_request(self) -> float:
        """Sends the standard close request; returns the CLOCK_MONOTONIC time
        (the clock of time.monotonic()) at which it reached the X server."""
        out = self.run.x_tool([self.run.config.close_helper, "--close"]).strip()
        if not out.startswith("sent "):
            raise CheckFailed(f"close_window answered {out!r}")
        return float(out.split()[1])

    def close_and_time(self, timeout: float = 10) -> tuple[int, float]:
        """Closes the window; returns the exit code and the seconds from the
        close request to the process's exit."""
        sent = self.close_request()
        code = self.wait_exit(timeout)
        return code, self.exited_at - sent


@dataclass
class Run:
    """The scratch space, X server and tools of one test."""

    config: Config
    name: str
    root: str
    xserver: XServer | None = None
    games: list[Game] = field(default_factory=list)
    figures: list[str] = field(default_factory=list)
    shot_count: int = 0
    # While polling, failed checks keep no screenshot; the caller keeps the last.
    polling: bool = False

    # --- set-up ---------------------------------------------------------------
    def path(self, *parts: str) -> str:
        return os.path.join(self.root, *parts)

    def make_workdir(self, name: str = "work", assets: bool = True) -> str:
        """A fresh working directory; with `assets`, a copy of the game's
        "画像" and "サウンド" folders. Tests may put anything else in it."""
        workdir = self.path(name)
        os.makedirs(workdir)
        if assets:
            for folder in ("画像", "サウンド"):
                shutil.copytree(os.path.join(self.config.assets, folder),
                                os.path.join(workdir, folder))
        return workdir

    def make_runtime_dir(self, name: str = "runtime") -> str:
        runtime = self.path(name)
        os.makedirs(runtime, mode=0o700)
        return runtime

    def start_xserver(self) -> str:
        if self.xserver is None:
            self.xserver = XServer(self.path("xvfb.log"))
        return self.xserver.display

    def env(self, runtime_dir: str, audio_path: str) -> dict[str, str]:
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("SDL_", "WAYLAND_", "XDG_"))}
        # In a sanitizer build, memory errors and undefined behaviour still end
        # the game with an error. Leak checking at exit is left to the unit
        # tests: here it reports only system libraries (SDL's D-Bus
        # connection, fontconfig, and Mesa's software OpenGL driver, which is
        # unloaded before the check so its frames cannot even be named).
        asan = env.get("ASAN_OPTIONS", "")
        env["ASAN_OPTIONS"] = f"{asan}:detect_leaks=0".lstrip(":")
        env.update(DISPLAY=self.start_xserver(), XDG_RUNTIME_DIR=runtime_dir,
                   SDL_VIDEODRIVER="x11", SDL_AUDIODRIVER="disk",
                   SDL_DISKAUDIOFILE=audio_path)
        return env

    def start_game(self, workdir: str, runtime_dir: str | None = None,
                   label: str | None = None, extra_env: dict[str, str | None] | None = None,
                   as_other_user: bool = False, binary: str | None = None,
                   wrapper: list[str] | None = None) -> Game:
        """Starts the game binary (or `binary`) in `workdir`, its audio going to
        a file; its stdout and stderr go to `Game.out_path`. `extra_env` adds to
        or overrides the game's environment (None removes a variable). With
        `as_other_user`, a test driver running as root starts the game as the
        unprivileged user "nobody", for whom permission bits hold (root reads
        any file); its runtime folder and audio file are then nobody's.
        `wrapper` is a command that runs the binary (valgrind, for one)."""
        label = label or f"game{len(self.games) + 1}"
        prefix: list[str] = []
        audio_path = self.path(f"{label}-audio.raw")
        if as_other_user and os.geteuid() == 0:
            prefix = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", "--"]
            os.chmod(self.root, 0o711)
            own = self.path(f"{label}-nobody")
            os.makedirs(os.path.join(own, "runtime"), mode=0o700)
            for folder in (own, os.path.join(own, "runtime")):
                os.chown(folder, NOBODY, NOBODY)
            runtime_dir = runtime_dir or os.path.join(own, "runtime")
            audio_path = os.path.join(own, "audio.raw")
        runtime_dir = runtime_dir or self.make_runtime_dir(f"{label}-runtime")
        out_path = self.path(f"{label}.out")
        out = open(out_path, "wb")
        env = self.env(runtime_dir, audio_path)
        for name, value in (extra_env or {}).items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        # A group of its own, so that what it forks can be ended with it.
        process = subprocess.Popen(prefix + (wrapper or []) + [binary or self.config.binary],
                                   cwd=workdir, env=env,
                                   stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                   preexec_fn=_end_with_parent, process_group=0)
        out.close()
        game = Game(self, workdir, audio_path, out_path, process, time.monotonic())
        self.games.append(game)
        limit = START_HANG_SECONDS * (5 if wrapper else 1.5 if self.config.sanitized else 1)
        threading.Thread(target=self._watch_start, args=(game, limit), daemon=True).start()
        return game

    def _watch_start(self, game: Game, limit: float) -> None:
        """Ends a start that hangs: one that has neither a window nor a
        finished start-up in its log after `limit` seconds."""
        while game.alive() and time.monotonic() - game.started < limit:
            if game.has_started_up():
                return
            time.sleep(0.25)
        if game.alive() and not game.has_started_up():
            game.end_hung_start()

    # --- X tools ----------------------------------------------------------------
    def x_tool(self, argv: list[str], check: bool = True) -> str:
        env = dict(os.environ, DISPLAY=self.start_xserver())
        done = subprocess.run(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=20)
        if check and done.returncode != 0:
            raise CheckFailed(f"{' '.join(argv)} failed ({done.returncode}): "
                              f"{done.stderr.decode(errors='replace').strip()}")
        return done.stdout.decode()

    def window_count(self) -> int:
        return int(self.x_tool([self.config.close_helper, "--count"]).strip())

    def window_geometry(self) -> tuple[int, int, int, int]:
        x, y, w, h = map(int, self.x_tool([self.config.close_helper, "--geometry"]).split())
        return x, y, w, h

    def key_down(self, key: str) -> None:
        self.x_tool(["xdotool", "keydown", key])

    def key_up(self, key: str) -> None:
        self.x_tool(["xdotool", "keyup", key])

    def tap(self, key: str, hold: float = TAP_SECONDS) -> None:
        """A press long enough to be seen by several frames (never a bare
        `xdotool key`, which can fall between two frames)."""
        self.key_down(key)
        time.sleep(hold)
        self.key_up(key)

    def screen(self) -> images.Image:
        """A screenshot of the whole X screen."""
        return images.grab_screen(self.start_xserver())

    def client(self) -> images.Image:
        """A screenshot of the game window's 640 x 480 client area (the window
        is centred, so on this screen it sits at (192, 144))."""
        return self.screen().crop((SCREEN_WIDTH - CLIENT_WIDTH) // 2,
                                  (SCREEN_HEIGHT - CLIENT_HEIGHT) // 2,
                                  CLIENT_WIDTH, CLIENT_HEIGHT)

    def keep_shot(self, image: images.Image, what: str) -> str:
        """Saves a screenshot into the scratch folder (kept when the test fails)."""
        self.shot_count += 1
        name = self.path(f"shot{self.shot_count:02d}-{what}.png")
        image.save_png(name)
        return name

    def figure(self, text: str) -> None:
        """A measured figure, printed with the test's output."""
        self.figures.append(text)
        print(f"FIGURE {self.name}: {text}", flush=True)

    def check(self, condition: bool, message: str, shot: images.Image | None = None) -> None:
        if not condition:
            if shot is not None and not self.polling:
                message += f" (screenshot: {self.keep_shot(shot, 'failed')})"
            raise CheckFailed(message)

    def wait_for(self, what: str, probe: Callable[[], object], timeout: float,
                 interval: float = 0.02) -> object:
        """Calls `probe` until it returns something true; fails after `timeout`."""
        deadline = time.monotonic() + timeout
        while True:
            value = probe()
            if value:
                return value
            if time.monotonic() > deadline:
                raise CheckFailed(f"timed out after {timeout} s waiting for {what}")
            time.sleep(interval)

    def wait_for_focus(self, timeout: float = 10) -> None:
        """Waits until the game window has the keyboard focus; without a window
        manager the window takes it by itself shortly after it opens."""
        def focused() -> bool:
            out = self.x_tool(["xdotool", "getwindowfocus"], check=False).strip()
            name = self.x_tool(["xdotool", "getwindowname", out], check=False) if out else ""
            return name.strip() == "ジャンケン"
        self.wait_for("the window to take the keyboard focus", focused, timeout, 0.05)

    def cleanup(self) -> None:
        for game in self.games:
            game.terminate()
        if self.xserver is not None:
            self.xserver.stop()


# --- clips and audio output ------------------------------------------------------

def read_clip(path: str) -> array:
    """A 16-bit mono PCM clip's samples."""
    with wave.open(path, "rb") as w:
        if (w.getnchannels(), w.getsampwidth(), w.getframerate()) != (1, 2, MIXER_RATE):
            raise ValueError(f"{path}: expected 16-bit mono at {MIXER_RATE} Hz")
        samples = array("h")
        samples.frombytes(w.readframes(w.getnframes()))
    if sys.byteorder != "little":
        samples.byteswap()
    return samples


def as_mixer_output(clip: array) -> array:
    """A mono clip as the stereo mixer writes it: each sample to both sides."""
    stereo = array("h", bytes(4 * len(clip)))
    stereo[0::2] = clip
    stereo[1::2] = clip
    return stereo


def trim_silence(samples: array, step: int = 1) -> array:
    """The samples between the first and the last non-zero frame."""
    first = next((i for i, v in enumerate(samples) if v), None)
    if first is None:
        return array("h")
    last = len(samples) - next(i for i, v in enumerate(reversed(samples)) if v) - 1
    first -= first % step
    last += step - 1 - last % step
    return samples[first:last + 1]


# --- running one test ----------------------------------------------------------------

def sanitizer_spoke(output: str) -> bool:
    return "runtime error" in output or "Sanitizer" in output


def print_outputs(run: Run, failed: bool) -> list:
    """Each game's stderr and stdout; printed when the run failed or a
    sanitizer spoke, so that a report never goes unseen."""
    outputs = []
    for game in run.games:
        with open(game.out_path, "rb") as f:
            output = f.read().decode(errors="replace").strip()
        outputs.append(output)
        if output and (failed or sanitizer_spoke(output)):
            print(f"--- output of {os.path.basename(game.out_path)} ---\n{output}")
    return outputs


def main(tests: dict[str, Callable[[Run], None]], run_class: type[Run] = Run) -> None:
    """Runs the test named on the command line; `run_class` is the Run (or a
    subclass of it) that each test is given."""
    parser = argparse.ArgumentParser(description="Runs one end-to-end test of the game.")
    parser.add_argument("test", choices=sorted(tests), help="the test to run")
    parser.add_argument("--binary", required=True, help="the game executable")
    parser.add_argument("--assets", required=True,
                        help="the folder holding the game's 画像 and サウンド folders")
    parser.add_argument("--close-helper", required=True, help="the close_window executable")
    parser.add_argument("--sanitized", action="store_true",
                        help="the binary is a sanitizer build (slower, scans for leaks at exit)")
    parser.add_argument("--keep", action="store_true",
                        help="keep the scratch folder even when the test passes")
    args = parser.parse_args()
    config = Config(os.path.abspath(args.binary), os.path.abspath(args.assets),
                    os.path.abspath(args.close_helper), args.keep, args.sanitized)

    root = tempfile.mkdtemp(prefix=f"janken-e2e-{args.test}-")
    run = run_class(config, args.test, root)
    started = time.monotonic()
    failed = False
    try:
        tests[args.test](run)
    except Exception:
        failed = True
        traceback.print_exc()
    finally:
        run.cleanup()
    print_outputs(run, failed)
    print(f"{args.test}: {'FAILED' if failed else 'passed'} in "
          f"{time.monotonic() - started:.1f} s")
    if failed or config.keep:
        print(f"scratch folder kept: {root}")
    else:
        shutil.rmtree(root, ignore_errors=True)
    sys.exit(1 if failed else 0)

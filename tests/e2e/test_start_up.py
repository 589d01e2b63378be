#!/usr/bin/env python3
"""End-to-end tests of a start that cannot show the game: with no display the
game says on stderr what is missing and what to set, logs it, and exits
non-zero at once, never running unseen on SDL's offscreen driver (which it
uses only when SDL_VIDEODRIVER names it). The lock is released, so the next
start with a display runs.

Run one test:  test_start_up.py TEST --binary janken --assets DIR --close-helper close_window
(CTest runs each as its own test, label "e2e".)
"""

from __future__ import annotations

import time

import harness
import janken_screen as js
from harness import Run
from test_game import start_ready

# Only catches a game that runs on; the time taken is reported as a figure.
HANG_LIMIT = 10
NO_DISPLAY = {"DISPLAY": None, "WAYLAND_DISPLAY": None, "SDL_VIDEODRIVER": None}


def test_no_display(run: Run) -> None:
    """No display at all, and a DISPLAY where no X server answers: one line on
    stderr naming what is missing, a log line, exit status 1."""
    cases = [
        ("nothing set", NO_DISPLAY, "DISPLAY and WAYLAND_DISPLAY are both unset"),
        ("no server there", dict(NO_DISPLAY, DISPLAY=":4093"),
         "cannot open a window on DISPLAY=':4093'"),
    ]
    runtime = run.make_runtime_dir()
    for label, env, said in cases:
        workdir = run.make_workdir(label.replace(" ", "-"))
        game = run.start_game(workdir, runtime, label.replace(" ", "-"), extra_env=env)
        code = game.wait_exit(HANG_LIMIT)
        run.figure(f"{label}: exit {code} after {game.exited_at - game.started:.3f} s")
        lines = game.output_lines()
        run.check(code == 1, f"{label}: exit code {code}, output {lines}")
        run.check(len(lines) == 1 and said in lines[0] and "set DISPLAY" in lines[0],
                  f"{label}: the output is {lines}")
        run.check(any("表示先がありません" in line for line in game.log_lines()),
                  f"{label}: Log.txt does not say there is no display")

    # The lock went with the failed start: a start with a display runs.
    game = start_ready(run, run.make_workdir("with-display"), js.Pictures(run.config.assets),
                       runtime)
    # Only the exit status is checked here; the time is a figure (test_game pins it).
    code, seconds = game.close_and_time()
    run.figure(f"close request while idle after starts without a display -> exit in {seconds * 1000:.1f} ms")
    run.check(code == 0, f"exit code {code} after the close request")


def test_offscreen_when_asked(run: Run) -> None:
    """SDL_VIDEODRIVER=offscreen, asked for by name, runs without a display
    until it is told to quit (SIGTERM, which SDL turns into a quit)."""
    env = dict(NO_DISPLAY, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy")
    game = run.start_game(run.make_workdir(), extra_env=env)
    time.sleep(1.5)
    run.check(game.alive(), f"the game ended with {game.process.returncode}: "
              f"{game.output_lines()}")
    game.terminate()
    code = game.wait_exit(HANG_LIMIT)
    run.check(code == 0, f"exit code {code} after the quit")
    run.check(game.output_lines() == [], f"the output is {game.output_lines()}")
    run.check(any("offscreen" in line for line in game.log_lines()),
              "Log.txt does not name the offscreen driver")


TESTS = {name[len("test_"):]: f for name, f in globals().items() if name.startswith("test_")}

if __name__ == "__main__":
    harness.main(TESTS)

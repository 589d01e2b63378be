#!/usr/bin/env python3
"""End-to-end tests of the game on X screens of unusual depth. On a 30-bit
screen (10 bits a channel, as on many 10-bit desktops) the window surface
cannot take the screen's pixels, but a GL renderer can: the game must show
its idle screen there and quit normally. On an 8-bit screen nothing SDL
offers can draw: the game must say so on stderr and in its log and exit 1,
as for a display it cannot reach, instead of exiting 0 having shown nothing.

Run one test:  test_screen_depths.py TEST --binary janken --assets DIR --close-helper close_window
(CTest runs each as its own test, label "e2e".)
"""

from __future__ import annotations

import subprocess

import harness
import janken_screen as js
from harness import Run
from test_game import START_TIMEOUT

EXIT_TIMEOUT = 10


def test_screen_depth_30(run: Run) -> None:
    """A 30-bit screen: the idle screen shows with both characters and every
    text, and the close request ends the game with 0."""
    run.xserver = harness.XServer(run.path("xvfb.log"), 30)
    pictures = js.Pictures(run.config.assets)
    game = run.start_game(run.make_workdir())
    run.wait_for("the game window", lambda: not game.alive() or run.window_count() > 0,
                 START_TIMEOUT, 0.05)
    run.check(game.alive(), f"the game exited at once with code {game.process.returncode}: "
              f"{game.output_lines()}")
    last = {}

    def idle_shown() -> bool:
        run.check(game.alive(), f"the game ended with code {game.process.returncode}: "
                  f"{game.output_lines()}")
        try:
            # xwd hands the 30-bit screen over as 24-bit pixels once a GL
            # window is on it.
            last["shot"] = run.client()
            js.check_idle(run, last["shot"], pictures)
        except (harness.CheckFailed, ValueError, subprocess.CalledProcessError) as failure:
            last["why"] = str(failure)
            return False
        return True

    run.polling = True
    try:
        run.wait_for("the idle screen", idle_shown, START_TIMEOUT, 0.1)
    except harness.CheckFailed as failure:
        shot = f" (screenshot: {run.keep_shot(last['shot'], 'last')})" if "shot" in last else ""
        raise harness.CheckFailed(f"{failure}: {last.get('why')}{shot}") from None
    finally:
        run.polling = False
    code, _ = game.close_and_time()
    run.check(code == 0, f"exit code {code} after the close request")


def test_screen_depth_8(run: Run) -> None:
    """An 8-bit screen: exit 1 at once, one line on stderr saying the game
    cannot draw there, and the log says so too."""
    run.xserver = harness.XServer(run.path("xvfb.log"), 8)
    game = run.start_game(run.make_workdir())
    code = game.wait_exit(EXIT_TIMEOUT)
    run.figure(f"exit {code} after {game.exited_at - game.started:.2f} s")
    said = [line for line in game.output_lines() if "cannot draw" in line]
    run.check(code == 1, f"exit code {code}, output {game.output_lines()}")
    run.check(len(said) == 1, f"stderr does not say it cannot draw: {game.output_lines()}")
    run.check(any("表示先に描画できません" in line for line in game.log_lines()),
              "Log.txt does not say the display cannot be drawn on")


TESTS = {name[len("test_"):]: f for name, f in globals().items() if name.startswith("test_")}

if __name__ == "__main__":
    harness.main(TESTS)

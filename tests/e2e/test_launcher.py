#!/usr/bin/env python3
"""End-to-end test of the installed launcher in a state folder the player may
not write (a read-only home, a folder locked by hand): links that already
point to the installed archives are left alone and the game starts; links it
cannot correct are reported on stderr and the game still starts. Run as an
unprivileged user when the tests run as root, so that the folder's
permission bits hold.

Run:  JANKEN_CMAKE=cmake JANKEN_BUILD_DIR=build test_launcher.py TEST
          --binary janken --assets DIR --close-helper close_window
(CTest runs it with label "e2e".)
"""

from __future__ import annotations

import os

import harness
import janken_screen as js
from harness import Run
from test_game import START_TIMEOUT, wait_for_screen
from test_install import ARCHIVES, install


def read_only_state(run: Run, prefix: str, targets: dict[str, str]) -> str:
    """HOME with a state folder holding links to `targets` (archive name ->
    where its link points), made read-only."""
    home = run.path("home")
    state = os.path.join(home, ".local", "state", "janken")
    os.makedirs(state)
    for folder in (home, os.path.dirname(os.path.dirname(state)), os.path.dirname(state)):
        os.chmod(folder, 0o755)
    for name, target in targets.items():
        os.symlink(target, os.path.join(state, name))
    os.chmod(state, 0o555)
    return home


def start_and_close(run: Run, launcher: str, home: str, pictures: js.Pictures | None):
    """Starts the launcher as the unprivileged user, waits for the idle
    screen, closes the window; returns the game and its exit code."""
    game = run.start_game(run.make_workdir("elsewhere", assets=False), binary=launcher,
                          extra_env={"HOME": home}, as_other_user=True)
    run.wait_for("the game window", lambda: not game.alive() or run.window_count() > 0,
                 START_TIMEOUT, 0.05)
    run.check(game.alive(), f"the launcher ended with code {game.process.returncode}: "
              f"{game.output_lines()}")
    wait_for_screen(run, "the idle screen", lambda shot: js.check_idle(run, shot, pictures),
                    START_TIMEOUT)
    code, _ = game.close_and_time()
    return game, code


def test_launcher_read_only_state(run: Run) -> None:
    """Correct links in a read-only state folder: the game starts with both
    characters from the archives, nothing is said, the links stay as they were."""
    prefix = run.path("prefix")
    install(run, prefix)
    installed = {name: os.path.join(prefix, "share", "janken", name) for name in ARCHIVES}
    home = read_only_state(run, prefix, installed)
    game, code = start_and_close(run, os.path.join(prefix, "bin", "janken"), home,
                                 js.Pictures(run.config.assets))
    run.check(code == 0, f"exit code {code} after the close request")
    said = [line for line in game.output_lines() if line.startswith("janken:")]
    run.check(said == [], f"the launcher complained: {said}")
    state = os.path.join(home, ".local", "state", "janken")
    for name, target in installed.items():
        run.check(os.readlink(os.path.join(state, name)) == target, f"{name} was relinked")


def test_launcher_read_only_stale_links(run: Run) -> None:
    """Links to archives that are gone, in a read-only state folder: the
    launcher says it cannot correct them and starts the game anyway."""
    prefix = run.path("prefix")
    install(run, prefix)
    home = read_only_state(run, prefix, {name: f"/nonexistent/{name}" for name in ARCHIVES})
    game, code = start_and_close(run, os.path.join(prefix, "bin", "janken"), home, None)
    run.check(code == 0, f"exit code {code} after the close request")
    said = [line for line in game.output_lines() if "cannot link" in line]
    run.check(len(said) == len(ARCHIVES), f"the launcher said {game.output_lines()}")


TESTS = {name[len("test_"):]: f for name, f in globals().items() if name.startswith("test_")}

if __name__ == "__main__":
    harness.main(TESTS)

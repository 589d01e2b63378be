#!/usr/bin/env python3
"""End-to-end test of the installed game: `cmake --install` of the build tree
into a temporary prefix, then the installed `janken` started the way a menu or
a shell starts it, from an unrelated folder with a fresh HOME.

Run:  JANKEN_CMAKE=cmake JANKEN_BUILD_DIR=build test_install.py installed
          --binary janken --assets DIR --close-helper close_window
(CTest runs it with label "e2e".)
"""

from __future__ import annotations

import os
import subprocess

import harness
import janken_screen as js
from harness import Run
from test_game import START_TIMEOUT, wait_for_screen

ARCHIVES = ("サウンド.DXA", "画像.DXA")


def install(run: Run, prefix: str) -> None:
    cmake, build = os.environ.get("JANKEN_CMAKE"), os.environ.get("JANKEN_BUILD_DIR")
    if not cmake or not build:
        raise harness.CheckFailed("JANKEN_CMAKE and JANKEN_BUILD_DIR must name cmake and the build")
    env = {k: v for k, v in os.environ.items() if k != "DESTDIR"}
    done = subprocess.run([cmake, "--install", build, "--prefix", prefix], env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    run.check(done.returncode == 0,
              f"cmake --install failed ({done.returncode}): {done.stdout.decode(errors='replace')}")


def tree(root: str) -> dict[str, tuple[int, int]]:
    """Every path below `root` with its size and modification time."""
    found = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            info = os.lstat(path)
            found[os.path.relpath(path, root)] = (info.st_size, info.st_mtime_ns)
    return found


def test_installed(run: Run) -> None:
    """The installed launcher makes ~/.local/state/janken, links the installed
    archives there and runs the game in it: the idle screen shows both
    characters from the archives, Log.txt lands there, nothing is written under
    the prefix or where it was started, and a close request exits 0."""
    prefix = run.path("prefix")
    install(run, prefix)
    launcher = os.path.join(prefix, "bin", "janken")
    run.check(os.access(launcher, os.X_OK), "no executable bin/janken in the prefix")
    before = tree(prefix)
    home, elsewhere = run.path("home"), run.make_workdir("elsewhere", assets=False)
    os.makedirs(home)

    game = run.start_game(elsewhere, binary=launcher, extra_env={"HOME": home})
    run.wait_for("the game window", lambda: not game.alive() or run.window_count() > 0,
                 START_TIMEOUT, 0.05)
    run.check(game.alive(), f"the installed game exited at once with code "
              f"{game.process.returncode}: {game.output_lines()}")
    pictures = js.Pictures(run.config.assets)
    wait_for_screen(run, "the idle screen with both characters",
                    lambda shot: js.check_idle(run, shot, pictures), START_TIMEOUT)
    # Only the exit status is checked here; the time is a figure (test_game pins it).
    code, seconds = game.close_and_time()
    run.figure(f"close request while idle (installed) -> exit in {seconds * 1000:.1f} ms")
    run.check(code == 0, f"exit code {code} after the close request")

    state = os.path.join(home, ".local", "state", "janken")
    run.check(sorted(os.listdir(state)) == sorted(ARCHIVES + ("Log.txt",)),
              f"the state folder holds {sorted(os.listdir(state))}")
    for name in ARCHIVES:
        link = os.path.join(state, name)
        run.check(os.path.islink(link) and os.path.samefile(
            link, os.path.join(prefix, "share", "janken", name)),
            f"{name} in the state folder is not a link to the installed archive")
    lines = game.log_lines(state)
    run.check(any("初期化が完了しました" in line for line in lines),
              f"Log.txt in the state folder does not show a finished start-up: {lines[:5]}")
    run.check(not [line for line in lines if "グラフィックファイル" in line or "右記の" in line],
              "Log.txt reports failed loads")
    run.check(tree(prefix) == before, "something under the prefix was written or changed")
    run.check(os.listdir(elsewhere) == [], f"the start folder holds {os.listdir(elsewhere)}")


TESTS = {name[len("test_"):]: f for name, f in globals().items() if name.startswith("test_")}

if __name__ == "__main__":
    harness.main(TESTS)

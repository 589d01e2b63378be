#!/usr/bin/env python3
"""End-to-end tests of the Windows build reading its assets from archives
made by our own packer: janken-archive.exe under Wine packs them (and, when
JANKEN_LINUX_ARCHIVE names the Linux packer, must make the same bytes as
it), and they stand in for the folders, as a folder's own archive or as the
archive of the whole working folder in its parent.

Run one test:  JANKEN_WINE_TEMPLATE=DIR JANKEN_ARCHIVE=janken-archive.exe
                   test_wine_archives.py TEST --binary janken.exe --assets DIR
                   --close-helper close_window
(CTest runs each as its own test, label "e2e-wine".)
"""

from __future__ import annotations

import os
import subprocess
import time

import wine_harness
from test_wine_game import failed_loads
from wine_harness import Game, WineRun, windows_path

import janken_screen as js  # noqa: E402  (on the path through wine_harness)
from test_game import (SCREEN_TIMEOUT, close_and_measure, hold_until_shown,  # noqa: E402
                       start_ready, wait_for_screen)


def pack(run: WineRun, folder: str, archive: str) -> None:
    """Packs `folder` with janken-archive.exe under Wine (Windows paths, as a
    user would give them). When the Linux packer is known it packs the same
    folder too, and the two archives must be the same bytes; both get the
    same SOURCE_DATE_EPOCH, without which each stores its own system's idea
    of a creation time."""
    exe = os.environ.get("JANKEN_ARCHIVE", "")
    run.check(os.path.isfile(exe), "JANKEN_ARCHIVE must name janken-archive.exe")
    epoch = {"SOURCE_DATE_EPOCH": str(int(time.time()))}
    done = run.wine([exe, "pack", windows_path(folder), windows_path(archive)], extra_env=epoch)
    run.check(done.returncode == 0 and os.path.isfile(archive),
              f"janken-archive.exe pack failed ({done.returncode}): "
              f"{done.stdout.decode(errors='replace').strip()}")
    linux = os.environ.get("JANKEN_LINUX_ARCHIVE")
    if linux:
        other = run.path(f"linux-{os.path.basename(archive)}")
        subprocess.run([linux, "pack", folder, other], env=dict(os.environ, **epoch), check=True,
                       stdout=subprocess.DEVNULL, timeout=120)
        with open(archive, "rb") as a, open(other, "rb") as b:
            same = a.read() == b.read()
        run.check(same, f"{os.path.basename(archive)} differs from the Linux packer's")
        run.figure(f"{os.path.basename(archive)}: byte-identical to the Linux packer's")


def throw_and_close(run: WineRun, game: Game, pictures: js.Pictures) -> None:
    """Holds 2 until both hands show, releases it, reads the result, closes."""
    hold_until_shown(run, pictures)
    run.key_up("2")

    def result(s):
        return js.read_result(run, s, pictures, js.read_scores(run, s))

    (player, opponent, outcome), shot = wait_for_screen(run, "the result screen", result,
                                                        SCREEN_TIMEOUT + 5)
    run.check(player == js.SCISSORS and outcome == js.outcome_of(player, opponent),
              f"the result reads {(player, opponent, js.OUTCOME_NAMES[outcome])}", shot)
    close_and_measure(run, game, "on a result")


def test_archives_only(run: WineRun) -> None:
    """画像.DXA and サウンド.DXA packed by janken-archive.exe, and no folders:
    every asset loads from them and a throw plays through."""
    pictures = js.Pictures(run.config.assets)
    workdir = run.make_workdir("packed", assets=False)
    for folder in ("画像", "サウンド"):
        pack(run, os.path.join(run.config.assets, folder), os.path.join(workdir, folder + ".DXA"))
    run.check(sorted(os.listdir(workdir)) == ["サウンド.DXA", "画像.DXA"],
              f"the working folder holds {sorted(os.listdir(workdir))}")
    game = start_ready(run, workdir, pictures)
    throw_and_close(run, game, pictures)
    run.check(not failed_loads(game), f"Log.txt reports failed loads: {failed_loads(game)}")


def test_outer_archive(run: WineRun) -> None:
    """An archive named after the working folder, in its parent, stands in
    for everything below it, drive letter and backslashes included."""
    pictures = js.Pictures(run.config.assets)
    assets = run.make_workdir("assets-copy")
    workdir = run.make_workdir("game", assets=False)
    pack(run, assets, os.path.join(os.path.dirname(workdir), "game.DXA"))
    game = start_ready(run, workdir, pictures)
    throw_and_close(run, game, pictures)
    run.check(not failed_loads(game), f"Log.txt reports failed loads: {failed_loads(game)}")


TESTS = {name[len("test_"):]: f for name, f in globals().items() if name.startswith("test_")}

if __name__ == "__main__":
    wine_harness.main(TESTS)

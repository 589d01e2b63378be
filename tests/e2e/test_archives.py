#!/usr/bin/env python3
"""End-to-end tests of the game reading its assets from archives made by our
packer (janken-archive, found through the JANKEN_ARCHIVE environment variable):
an archive beside a folder's place stands in for that folder, an archive named
after the working directory in its parent stands in for everything below it,
and a file missing from an archive that stands in for its folder is missing,
whatever lies loose on disk.

Run one test:  JANKEN_ARCHIVE=janken-archive test_archives.py TEST --binary janken
                   --assets DIR --close-helper close_window
(CTest runs each as its own test, label "e2e".)
"""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import time

import harness
import janken_screen as js
from harness import Game, Run
from test_game import (SCREEN_TIMEOUT, check_clip_output, close_and_measure, expected_scores,
                       hold_until_shown, start_ready, wait_for_screen)

FAILURE_LINE = re.compile(r"\d+:\t*(グラフィックファイル .* がありません|右記の.*失敗しました.*)\r")



def packer() -> str:
    path = os.environ.get("JANKEN_ARCHIVE", "")
    if not path or not os.access(path, os.X_OK):
        raise harness.CheckFailed("JANKEN_ARCHIVE must name the janken-archive executable")
    return path


def pack(run: Run, folder: str, archive: str) -> None:
    """Packs `folder` into `archive` with the real packer (compressed, version 4)."""
    done = subprocess.run([packer(), "pack", folder, archive], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=120)
    run.check(done.returncode == 0,
              f"janken-archive pack {folder} {archive} failed ({done.returncode}): "
              f"{done.stdout.decode(errors='replace').strip()}")


def failure_lines(game: Game) -> list[str]:
    """The texts of the log lines that report a failed load."""
    return [m.group(1) for m in map(FAILURE_LINE.fullmatch, game.log_lines()) if m]


def play_one_throw(run: Run, game: Game, pictures: js.Pictures) -> None:
    """Holds 2 until both hands show, releases it, and checks the result screen
    and that the clip of the throw came out sample for sample."""
    (player, opponent), _ = hold_until_shown(run, pictures)
    run.key_up("2")
    time.sleep(0.15)
    player, opponent = js.read_held(run, run.client(), pictures)
    outcome = js.outcome_of(player, opponent)
    scores = expected_scores(outcome)
    lines, shot = wait_for_screen(run, "the result screen",
                                  lambda s: js.read_result(run, s, pictures, scores))
    run.check(lines == (player, opponent, outcome),
              f"the result lines read {lines}, the hands shown were {(player, opponent)}", shot)
    close_and_measure(run, game, "on a result")
    check_clip_output(run, game, os.path.join(run.config.assets, js.clip_file(player, outcome)))


def idle_screen(run: Run, workdir: str, pictures: js.Pictures) -> harness.images.Image:
    """Starts the game in `workdir`, returns its idle screen and closes it."""
    game = start_ready(run, workdir, pictures)
    shot = run.client()
    close_and_measure(run, game, "idle")
    return shot


# --- the tests ---------------------------------------------------------------------

def test_archives_only(run: Run) -> None:
    """With only 画像.DXA and サウンド.DXA beside the game (no folders), every
    asset loads, the idle screen is the one the loose files give, pixel for
    pixel, and a throw shows its hands and plays its clip exactly."""
    pictures = js.Pictures(run.config.assets)
    loose_idle = idle_screen(run, run.make_workdir("loose"), pictures)

    workdir = run.make_workdir("packed", assets=False)
    for folder in ("画像", "サウンド"):
        pack(run, os.path.join(run.config.assets, folder), os.path.join(workdir, folder + ".DXA"))
    run.check(sorted(os.listdir(workdir)) == ["サウンド.DXA", "画像.DXA"],
              f"the working directory holds {sorted(os.listdir(workdir))}")

    game = start_ready(run, workdir, pictures)
    packed_idle = run.client()
    run.check(packed_idle == loose_idle, "the idle screen differs from the one of loose files",
              packed_idle)
    play_one_throw(run, game, pictures)
    run.check(not failure_lines(game), f"Log.txt reports failed loads: {failure_lines(game)}")


def test_outer_archive(run: Run) -> None:
    """An archive named after the working directory, in its parent, stands in
    for everything below it: the paths inside it start with 画像/ and サウンド/."""
    pictures = js.Pictures(run.config.assets)
    assets = run.make_workdir("assets-copy")  # 画像/ and サウンド/ only
    workdir = run.make_workdir("game", assets=False)
    pack(run, assets, os.path.join(os.path.dirname(workdir), "game.DXA"))
    shutil.rmtree(assets)
    run.check(os.listdir(workdir) == [], "the working directory is not empty")

    game = start_ready(run, workdir, pictures)
    play_one_throw(run, game, pictures)
    run.check(not failure_lines(game), f"Log.txt reports failed loads: {failure_lines(game)}")


def test_archive_lacks_scissors(run: Run) -> None:
    """画像.DXA without チョキ.png, beside complete loose folders: the scissors
    picture is missing (the loose file is not consulted), every other picture
    comes from the archive, and the clips still come from the loose files."""
    pictures = js.Pictures(run.config.assets)
    workdir = run.make_workdir("game")
    partial = run.path("partial-pictures")
    shutil.copytree(os.path.join(workdir, "画像"), partial)
    os.remove(os.path.join(partial, "チョキ.png"))
    pack(run, partial, os.path.join(workdir, "画像.DXA"))
    run.check(os.path.exists(os.path.join(workdir, "画像", "チョキ.png")),
              "the loose チョキ.png should be there")

    game = start_ready(run, workdir, pictures)

    # Holding 2: no picture where the player's hand goes, on every screenshot.
    # The opponent's hand is redrawn every frame; rock or paper shows that the
    # throw is held, scissors must never show.
    run.key_down("2")
    seen = set()

    def held_screen(shot):
        boxes = js.check_fixed_layout(run, shot, pictures)
        opponent = js.hand_at(shot, js.OPPONENT_HAND_AT, pictures)
        if opponent is not None:
            boxes.append((*js.OPPONENT_HAND_AT, pictures.hands[opponent].width,
                          pictures.hands[opponent].height))
        js.check_black_outside(run, shot, boxes, "held screen without the scissors picture")
        run.check(opponent != js.SCISSORS, "a scissors picture was drawn", shot)
        seen.add(opponent)
        return opponent is not None

    run.wait_for("a held screen with the opponent's hand",
                 lambda: wait_for_screen(run, "the held screen", held_screen)[0], SCREEN_TIMEOUT)
    for _ in range(10):
        held_screen(run.client())
    run.figure(f"opponent hands seen while holding 2 (None: not drawn): {sorted(seen, key=str)}")

    run.key_up("2")
    run.wait_for("the result lines", lambda: js.has_result_lines(run.client()), SCREEN_TIMEOUT)

    def read(shot):
        return js.read_result(run, shot, pictures, js.read_scores(run, shot))

    (player, opponent, outcome), shot = wait_for_screen(run, "the result screen", read)
    run.check(player == js.SCISSORS, f"the result names player hand {player}", shot)
    run.check(js.read_scores(run, shot) == expected_scores(outcome), "the scores did not move",
              shot)
    close_and_measure(run, game, "on a result")
    check_clip_output(run, game, os.path.join(run.config.assets, js.clip_file(player, outcome)))

    failed = failure_lines(game)
    run.check(failed == ["グラフィックファイル 画像/チョキ.png がありません"],
              f"Log.txt should report the scissors picture only: {failed}")


TESTS = {name[len("test_"):]: f for name, f in globals().items() if name.startswith("test_")}

if __name__ == "__main__":
    harness.main(TESTS)

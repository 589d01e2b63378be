#!/usr/bin/env python3
"""End-to-end tests of the game: the real binary in a real X server, driven by
real key events, read through screenshots, its audio output and its log.

Run one test:  test_game.py TEST --binary janken --assets DIR --close-helper close_window
(CTest runs each as its own test, label "e2e".)
"""

from __future__ import annotations

import os
import re
import threading
import time

import harness
import janken_screen as js
from harness import CheckFailed, Game, Run

# Generous limits: a sanitizer build starts and draws several times slower.
START_TIMEOUT = 30
SCREEN_TIMEOUT = 10
# The close request must end the program within one frame; the figure is
# reported, and the assertion only catches a program that hangs on (a busy
# CI machine can stretch one frame and the shutdown well past 0.5 s). A
# sanitizer build is slower all through.
CLOSE_LIMIT = 1.0
CLOSE_LIMIT_SANITIZED = 2.0


def wait_for_screen(run: Run, what: str, read, timeout: float = SCREEN_TIMEOUT):
    """Takes screenshots until `read(shot)` passes its checks; returns its
    result and the screenshot. On timeout the last failure is reported."""
    deadline = time.monotonic() + timeout
    while True:
        shot = run.client()
        run.polling = True
        try:
            return read(shot), shot
        except CheckFailed as failure:
            if time.monotonic() > deadline:
                raise CheckFailed(f"timed out waiting for {what}: {failure} "
                                  f"(screenshot: {run.keep_shot(shot, 'last')})") from None
        finally:
            run.polling = False
        time.sleep(0.05)


def start_ready(run: Run, workdir: str, pictures: js.Pictures | None,
                runtime_dir: str | None = None) -> Game:
    """Starts the game and waits until it shows the idle screen and has the
    keyboard focus."""
    game = run.start_game(workdir, runtime_dir)
    run.wait_for("the game window", lambda: not game.alive() or run.window_count() > 0,
                 START_TIMEOUT, 0.05)
    run.check(game.alive(), f"the game exited at once with code {game.process.returncode}")
    wait_for_screen(run, "the idle screen", lambda shot: js.check_idle(run, shot, pictures),
                    START_TIMEOUT)
    run.wait_for_focus()
    return game


def close_and_measure(run: Run, game: Game, state: str) -> float:
    """Sends the close request; the program must exit with code 0. Returns and
    reports the time from the request reaching the X server to the exit."""
    exited = {}

    def wait() -> None:
        game.process.wait()
        exited["at"] = time.monotonic()

    waiter = threading.Thread(target=wait, daemon=True)
    waiter.start()
    sent = game.close_request()
    waiter.join(10)
    run.check("at" in exited, f"close request while {state}: the game did not exit within 10 s")
    game.exited_at = exited["at"]
    seconds = exited["at"] - sent
    run.figure(f"close request while {state} -> exit in {seconds * 1000:.1f} ms"
               f"{shutdown_breakdown(game, seconds)}")
    run.check(game.process.returncode == 0,
              f"close request while {state}: exit code {game.process.returncode}")
    limit = CLOSE_LIMIT_SANITIZED if run.config.sanitized else CLOSE_LIMIT
    run.check(seconds < limit,
              f"close request while {state}: exit took {seconds:.3f} s")
    return seconds


def shutdown_breakdown(game: Game, seconds: float) -> str:
    """How much of the close-to-exit time the platform's shutdown took, from
    the times of its first and last log lines (empty when they are not there)."""
    try:
        stamps = [int(line.split(":", 1)[0]) for line in game.log_lines() if ":" in line]
    except (OSError, ValueError):
        return ""
    shutdown_lines = [i for i, line in enumerate(game.log_lines()) if "終了処理" in line]
    if not shutdown_lines or len(stamps) < 2:
        return ""
    shutdown = (stamps[-1] - stamps[shutdown_lines[0]]) / 1000
    return (f" (frame loop left after about {(seconds - shutdown) * 1000:.0f} ms, "
            f"then the platform's shutdown took {shutdown * 1000:.0f} ms by Log.txt)")


def hold_until_shown(run: Run, pictures: js.Pictures, scores=(0, 0, 0)):
    """Holds 2 until the held screen shows; returns (player, opponent) and the shot."""
    run.key_down("2")
    return wait_for_screen(run, "the held screen",
                           lambda shot: js.read_held(run, shot, pictures, scores))


def expected_scores(outcome: int) -> tuple[int, int, int]:
    return tuple(1 if i == outcome else 0 for i in range(3))


def check_clip_output(run: Run, game: Game, clip_path: str) -> None:
    """The audio output holds the clip, sample for sample on both sides, and
    nothing else."""
    clip = harness.as_mixer_output(harness.read_clip(clip_path))
    expected = harness.trim_silence(clip, 2)
    output = harness.trim_silence(game.audio(), 2)
    run.check(len(output) > 0, "the audio output is silent")
    where = output.tobytes().find(expected.tobytes())
    run.check(where >= 0 and where % 4 == 0,
              f"the audio output does not hold {os.path.basename(clip_path)} exactly "
              f"({len(output) // 2} frames of sound, the clip has {len(expected) // 2})")
    run.check(len(output) == len(expected),
              f"the audio output holds more than {os.path.basename(clip_path)}: "
              f"{len(output) // 2} frames of sound, the clip has {len(expected) // 2}")


def check_silent(run: Run, game: Game, what: str) -> None:
    samples = game.audio()
    run.check(not any(samples), f"{what}: the audio output is not silent")


# --- the tests ---------------------------------------------------------------------

def test_idle_screen(run: Run) -> None:
    """The idle screen shows the nine fixed items and nothing else, in a
    centred window; Esc and the keypad digits do nothing there; the close
    request ends it."""
    pictures = js.Pictures(run.config.assets)
    game = start_ready(run, run.make_workdir(), pictures)
    run.check(run.window_geometry() == (192, 144, 640, 480),
              f"window client area at {run.window_geometry()}, expected 640x480 at (192, 144)")
    before = run.client()
    js.check_idle(run, before, pictures)

    run.tap("Escape")
    time.sleep(0.3)
    run.check(game.alive(), "Esc on the idle screen ended the program")
    after = run.client()
    run.check(after == before, "Esc on the idle screen changed the screen", after)

    # Only the main-row digits throw.
    for key in ("KP_1", "KP_2", "KP_3"):
        run.tap(key)
    time.sleep(0.3)
    after = run.client()
    run.check(after == before, "a keypad digit changed the idle screen", after)

    close_and_measure(run, game, "idle")
    check_silent(run, game, "idle")


def test_hold_release_result(run: Run) -> None:
    """A long hold of 2: scissors against a changing opponent; Esc is ignored;
    the release plays the throw's clip while the last held frame stays up,
    then the result lines agree with the hands and one counter moved; Esc on
    the result ends the program with code 0."""
    pictures = js.Pictures(run.config.assets)
    game = start_ready(run, run.make_workdir(), pictures)

    (player, _), _ = hold_until_shown(run, pictures)
    opponents = []
    for _ in range(20):
        shot = run.client()
        player, opponent = js.read_held(run, shot, pictures)
        run.check(player == js.SCISSORS, f"held 2 shows player hand {player}", shot)
        opponents.append(opponent)
    run.figure(f"opponent hands over 20 screenshots of a hold: {opponents}")
    run.check(len(set(opponents)) > 1, f"the opponent's picture never changed: {opponents}")

    run.key_down("Escape")
    time.sleep(harness.TAP_SECONDS)
    run.check(game.alive(), "Esc while a throw is held ended the program")
    js.read_held(run, run.client(), pictures)
    run.key_up("Escape")

    released = time.monotonic()
    run.key_up("2")
    time.sleep(0.15)
    during = run.client()
    run.check(game.alive(), "the program ended on the release")
    player, opponent = js.read_held(run, during, pictures)
    run.check(player == js.SCISSORS, "the last held frame does not show scissors", during)
    outcome = js.outcome_of(player, opponent)
    clip_path = os.path.join(run.config.assets, js.clip_file(player, outcome))
    clip_seconds = len(harness.read_clip(clip_path)) / harness.MIXER_RATE

    # Until the clip ends the window shows that frame, unchanged.
    def result_shown():
        shot = run.client()
        if js.has_result_lines(shot):
            return shot
        run.check(shot == during, "the screen changed while the clip played", shot)
        return None

    result = run.wait_for("the result lines", result_shown, SCREEN_TIMEOUT, 0.05)
    shown_after = time.monotonic() - released
    run.figure(f"{os.path.basename(clip_path)} ({clip_seconds:.3f} s): result lines "
               f"{shown_after:.3f} s after the release")
    run.check(shown_after >= clip_seconds - 0.1,
              f"the result appeared {shown_after:.3f} s after the release, "
              f"before the {clip_seconds:.3f} s clip could end")

    scores = expected_scores(outcome)
    lines, result = wait_for_screen(run, "a complete result screen",
                                    lambda shot: js.read_result(run, shot, pictures, scores))
    run.check(lines == (player, opponent, outcome),
              f"the result lines read {lines}, the hands shown were {(player, opponent)} "
              f"({js.OUTCOME_NAMES[outcome]})", result)
    run.check(js.read_scores(run, result) == scores,
              f"scores {js.read_scores(run, result)} after one {js.OUTCOME_NAMES[outcome]}",
              result)

    run.tap("Escape")
    run.check(game.wait_exit(10) == 0, f"Esc on the result: exit code {game.process.returncode}")
    check_clip_output(run, game, clip_path)


def test_close_while_held(run: Run) -> None:
    pictures = js.Pictures(run.config.assets)
    game = start_ready(run, run.make_workdir(), pictures)
    hold_until_shown(run, pictures)
    close_and_measure(run, game, "held")
    run.key_up("2")
    check_silent(run, game, "closed while held")


def test_close_on_result(run: Run) -> None:
    pictures = js.Pictures(run.config.assets)
    game = start_ready(run, run.make_workdir(), pictures)
    run.tap("2")
    run.wait_for("the result lines", lambda: js.has_result_lines(run.client()), SCREEN_TIMEOUT)
    close_and_measure(run, game, "on a result")


def test_close_during_clip(run: Run) -> None:
    """The close request while a clip plays ends the program before the clip
    would have ended."""
    pictures = js.Pictures(run.config.assets)
    game = start_ready(run, run.make_workdir(), pictures)
    hold_until_shown(run, pictures)
    run.key_up("2")
    time.sleep(0.15)
    player, opponent = js.read_held(run, run.client(), pictures)
    clip_path = os.path.join(run.config.assets,
                             js.clip_file(player, js.outcome_of(player, opponent)))
    close_and_measure(run, game, "a clip plays")
    # The clip was cut short: the audio output holds only its beginning.
    clip = harness.as_mixer_output(harness.read_clip(clip_path))
    start = next(i for i, v in enumerate(clip) if v)
    output = harness.trim_silence(game.audio(), 2)
    played = len(output) / 2 / harness.MIXER_RATE
    run.figure(f"{os.path.basename(clip_path)}: {played:.3f} s of "
               f"{len(clip) / 2 / harness.MIXER_RATE:.3f} s played before the exit")
    run.check(len(output) > 0, "the clip did not start")
    run.check(output.tobytes() == clip[start:start + len(output)].tobytes(),
              f"the audio output is not the beginning of {os.path.basename(clip_path)}")
    run.check(len(output) < len(harness.trim_silence(clip, 2)),
              "the whole clip played: the close request did not cut it short")


def test_second_copy(run: Run) -> None:
    """A second copy started while one runs (same runtime folder, so the same
    single-instance lock) exits 0 at once, shows no window and says why in one
    line."""
    pictures = js.Pictures(run.config.assets)
    runtime = run.make_runtime_dir()
    first = start_ready(run, run.make_workdir("first"), pictures, runtime)
    before = run.client()

    second = run.start_game(run.make_workdir("second"), runtime, "second")
    counts = []
    while second.alive() and time.monotonic() - second.started < 10:
        counts.append(run.window_count())
    code = second.wait_exit(1)
    run.figure(f"second copy exited after {second.exited_at - second.started:.3f} s")
    run.check(code == 0, f"the second copy exited with code {code}")
    said = second.output_lines()
    run.check(len(said) == 1 and "a copy is already running" in said[0],
              f"the second copy's output is {said}")
    run.check(all(c == 1 for c in counts + [run.window_count()]),
              f"window counts while the second copy ran: {counts}")
    run.check(first.alive(), "the first copy ended")
    after = run.client()
    run.check(after == before, "the first copy's screen changed", after)
    close_and_measure(run, first, "idle (first copy)")


def clip_seconds(run: Run, clip_file: str) -> float:
    """How long the clip lasts as the mixer plays it."""
    clip = harness.as_mixer_output(harness.read_clip(os.path.join(run.config.assets, clip_file)))
    return len(clip) / 2 / harness.MIXER_RATE


MISSING_LINES = (
    [f"グラフィックファイル {path} がありません" for path in
     ("画像/ゆっくり霊夢.png", "画像/しょぼん.png") + js.HAND_FILES] +
    [line for stem in js.CLIP_STEMS for digit in "１２３" for line in (
        f"右記のファイルのオープンに失敗しました：サウンド/{stem}{digit}.wav",
        f"右記の音声ファイルのロードに失敗しました_1：サウンド/{stem}{digit}.wav")])


def test_missing_assets(run: Run) -> None:
    """With neither "画像" nor "サウンド": the texts are drawn, no pictures,
    throws still count, the clips are silent and take no time, and the log
    names every missing file."""
    workdir = run.make_workdir(assets=False)
    game = start_ready(run, workdir, None)

    run.key_down("2")
    time.sleep(harness.TAP_SECONDS)
    released = time.monotonic()
    run.key_up("2")

    run.wait_for("the result lines", lambda: js.has_result_lines(run.client()), SCREEN_TIMEOUT,
                 0.01)
    shown_after = time.monotonic() - released
    run.figure(f"no clips: result lines {shown_after * 1000:.0f} ms after the release")
    # Shorter than any clip the throw could have played: the release frame
    # waited for nothing. Measured against the clips themselves rather than a
    # fixed figure, so a loaded machine's slower frames do not pass for one.
    limit = min(clip_seconds(run, js.clip_file(1, outcome)) for outcome in range(3))
    run.check(shown_after < limit, f"the result took {shown_after:.3f} s to show, longer than "
              f"the shortest clip ({limit:.3f} s): a clip that failed to load did take time")

    def read_result(shot):
        player, opponent, outcome = js.read_result(run, shot, None,
                                                   js.read_scores(run, shot))
        return player, opponent, outcome, js.read_scores(run, shot)

    (player, opponent, outcome, scores), shot = wait_for_screen(run, "the result screen",
                                                                read_result)
    run.check(player == js.SCISSORS, f"the result shows player hand {player}", shot)
    run.check(outcome == js.outcome_of(player, opponent), "the outcome line disagrees", shot)
    run.check(scores == expected_scores(outcome),
              f"scores {scores} after one {js.OUTCOME_NAMES[outcome]}", shot)

    close_and_measure(run, game, "on a result (no assets)")
    check_silent(run, game, "no sound files")

    lines = game.log_lines()
    for text in MISSING_LINES:
        pattern = re.compile(r"\d+:\t*" + re.escape(text) + "\r")
        run.check(any(pattern.fullmatch(line) for line in lines),
                  f"Log.txt has no line {text!r}")


TESTS = {name[len("test_"):]: f for name, f in globals().items() if name.startswith("test_")}

if __name__ == "__main__":
    harness.main(TESTS)

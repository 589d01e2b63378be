#!/usr/bin/env python3
"""End-to-end tests of the Windows build: janken.exe under Wine in a real X
server, driven by real key events, read through screenshots, the sound it
sends to ALSA and its log. The checks are those of the Linux build's tests
(tests/e2e), whose screen readers they share.

Text: the Linux build draws FreeType glyphs, the Windows build GDI glyphs of
the same face, and the two rasterisers may ink a glyph differently. So texts
are checked as the Linux tests check them (place, colour, 8/16-pixel cells,
nothing outside the cell, the same character drawn the same everywhere on a
screen) and are read by comparing glyphs within one screenshot; everything
else on the screen, the two characters and the black around them, must be
pixel for pixel the Linux build's.

Run one test:  JANKEN_WINE_TEMPLATE=DIR test_wine_game.py TEST --binary janken.exe
                   --assets DIR --close-helper close_window
(CTest runs each as its own test, label "e2e-wine".)
"""

from __future__ import annotations

import math
import os
import re
import time
import wave
from array import array

import wine_harness
from wine_harness import Game, WineRun

import harness  # noqa: E402  (on the path through wine_harness)
import janken_screen as js  # noqa: E402
from test_game import (SCREEN_TIMEOUT, START_TIMEOUT, check_silent,  # noqa: E402
                       close_and_measure, hold_until_shown, start_ready, wait_for_screen)

FAILED_LOAD = re.compile(r"\d+:\t*(グラフィックファイル .* がありません|右記の.*失敗しました.*)\r")


# --- what the Windows build shows and plays -----------------------------------------

def check_window(run: WineRun) -> None:
    """One game window, its client area 640 x 480; the frame is centred, so
    the client area is centred across and sits below the centre by the
    caption's height."""
    run.check(run.window_count() == 1, f"{run.window_count()} windows titled ジャンケン")
    x, y, w, h = run.window_geometry()
    run.figure(f"client area {w}x{h} at ({x}, {y})")
    run.check((w, h) == (harness.CLIENT_WIDTH, harness.CLIENT_HEIGHT),
              f"client area {w}x{h}, expected 640x480")
    centre_x = (harness.SCREEN_WIDTH - w) // 2
    centre_y = (harness.SCREEN_HEIGHT - h) // 2
    run.check(x == centre_x and centre_y <= y <= centre_y + 32,
              f"client area at ({x}, {y}): the window is not centred on the "
              f"{harness.SCREEN_WIDTH}x{harness.SCREEN_HEIGHT} screen")


def text_pixels_only(shot: js.Image, other: js.Image) -> tuple[int, list[tuple[int, int]]]:
    """Compares two screenshots of the idle screen: returns how many pixels
    differ inside the fixed texts' boxes and where they differ outside them."""
    boxes = [js.text_box(t) for t in js.fixed_texts()]
    inside, outside = 0, []
    for y in range(shot.height):
        a, b = shot.row(0, y, shot.width), other.row(0, y, other.width)
        if a == b:
            continue
        for x in range(shot.width):
            if a[3 * x:3 * x + 3] != b[3 * x:3 * x + 3]:
                if any(bx <= x < bx + bw and by <= y < by + bh for bx, by, bw, bh in boxes):
                    inside += 1
                else:
                    outside.append((x, y))
    return inside, outside


def resident_kib(pid: int) -> str:
    with open(f"/proc/{pid}/status") as f:
        fields = dict(line.split(":", 1) for line in f)
    return f"{fields['VmRSS'].split()[0]} KiB resident (peak {fields['VmHWM'].split()[0]} KiB)"


def idle_after_start(run: WineRun, game: Game, pictures: js.Pictures, what: str) -> js.Image:
    """Waits for the window and the idle screen of a game just started, and
    reports (for information) how long they took to show, to the nearest
    screenshot, and the game process's memory then. Under Wine that is the
    game's own process; the session's wineserver and services are apart."""
    run.wait_for(f"{what}'s window", lambda: not game.alive() or run.window_count() > 0,
                 START_TIMEOUT, 0.02)
    run.check(game.alive(), f"{what} exited at once with code {game.process.returncode}")
    _, shot = wait_for_screen(run, f"{what}'s idle screen",
                              lambda s: js.check_idle(run, s, pictures), START_TIMEOUT)
    run.figure(f"{what}: idle screen {time.monotonic() - game.started:.2f} s after the start, "
               f"{resident_kib(game.process.pid)}")
    return shot


def compare_with_linux(run: WineRun, wine_idle: js.Image, pictures: js.Pictures) -> None:
    """The Linux build's idle screen, taken in this X server, against the
    Windows build's: identical outside the texts (both characters, the black
    background); how many text pixels differ is reported."""
    game = run.start_linux_game(run.make_workdir("linux"))
    linux_idle = idle_after_start(run, game, pictures, "the Linux build")
    code, _ = game.close_and_time()
    run.check(code == 0, f"the Linux game exited with code {code}")
    inside, outside = text_pixels_only(wine_idle, linux_idle)
    run.keep_shot(linux_idle, "linux-idle")
    run.figure(f"idle screen against the Linux build's: {inside} pixels differ inside the "
               f"texts, {len(outside)} outside them")
    run.check(not outside, f"the idle screen differs from the Linux build's outside the texts, "
              f"first at {outside[:5]}", wine_idle)


def check_log_started(run: WineRun, game: Game) -> None:
    lines = game.log_lines()
    run.check(any("初期化が完了しました" in line for line in lines),
              f"Log.txt does not show a finished start-up: {lines[:6]}")
    run.check(all(line.endswith("\r") for line in lines[:-1]) and lines[-1] == "",
              "Log.txt's lines do not end with CR LF")


def failed_loads(game: Game) -> list[str]:
    return [m.group(1) for m in map(FAILED_LOAD.fullmatch, game.log_lines()) if m]


def clip_heard(output: array, clip: array) -> str | None:
    """How the clip lies in the audio output, sample for sample and with
    nothing else sounding: "mono", "stereo" (each sample on both sides), or
    None. Silence before and after it is not counted."""
    stereo = harness.as_mixer_output(clip)
    for layout, expected, step in (("mono", clip, 1), ("stereo", stereo, 2)):
        if harness.trim_silence(output, step).tobytes() == harness.trim_silence(
                expected, step).tobytes():
            return layout
    return None


def check_clip_heard(run: WineRun, game: Game, clip_path: str) -> None:
    clip = harness.read_clip(clip_path)
    output = game.audio()
    name = os.path.basename(clip_path)
    run.check(any(output), f"nothing reached ALSA: the audio output is silent ({name} should "
              "have played)")
    layout = clip_heard(output, clip)
    run.check(layout is not None,
              f"the audio output ({len(harness.trim_silence(output))} samples of sound) is not "
              f"{name} ({len(clip)} samples) played exactly, in mono or on both sides")
    run.figure(f"{name} heard sample for sample ({layout}) in the ALSA capture")


# --- the tests ---------------------------------------------------------------------

def test_window_and_idle(run: WineRun) -> None:
    """The window and its client area; the idle screen, with the characters
    identical to the Linux build's; Esc and the keypad digits do nothing
    there; the close button ends the game with code 0; Log.txt is written."""
    pictures = js.Pictures(run.config.assets)
    game = run.start_game(run.make_workdir())
    idle = idle_after_start(run, game, pictures, "janken.exe in a new Wine session")
    run.wait_for_focus()
    check_window(run)
    run.keep_shot(idle, "idle")

    run.tap("Escape")
    for key in ("KP_1", "KP_2", "KP_3"):
        run.tap(key)
    time.sleep(0.3)
    run.check(game.alive(), "Esc or a keypad digit on the idle screen ended the game")
    after = run.client()
    run.check(after == idle, "Esc or a keypad digit changed the idle screen", after)

    close_and_measure(run, game, "idle")
    check_silent(run, game, "idle")
    check_log_started(run, game)
    if run.linux_game:
        compare_with_linux(run, idle, pictures)


def test_each_hand(run: WineRun) -> None:
    """Throws rock, scissors and paper in turn: each held screen shows the
    player's hand, each result screen names the hands and an outcome that
    agree, the score line counts every throw; Esc on the last result ends the
    game with code 0."""
    pictures = js.Pictures(run.config.assets)
    game = start_ready(run, run.make_workdir(), pictures)
    tally = [0, 0, 0]
    for key, hand in (("1", js.ROCK), ("2", js.SCISSORS), ("3", js.PAPER)):
        run.key_down(key)
        (player, _), shot = wait_for_screen(
            run, f"the held screen of {key}", lambda s: js.read_held(run, s, pictures, tuple(tally)))
        run.check(player == hand, f"holding {key} shows player hand {player}", shot)
        run.key_up(key)

        def result(s):
            scores = js.read_scores(run, s)
            return js.read_result(run, s, pictures, scores), scores

        ((player, opponent, outcome), scores), shot = wait_for_screen(
            run, f"the result of {key}", result, SCREEN_TIMEOUT + 5)
        run.check(player == hand, f"the result of {key} names player hand {player}", shot)
        run.check(outcome == js.outcome_of(player, opponent),
                  f"the result of {key}: {js.OUTCOME_NAMES[outcome]} for hands "
                  f"{(player, opponent)}", shot)
        tally[outcome] += 1
        run.check(scores == tuple(tally), f"score line {scores} after throws {tally}", shot)
        run.figure(f"key {key}: {js.HAND_NAMES[player]} against {js.HAND_NAMES[opponent]}, "
                   f"{js.OUTCOME_NAMES[outcome]}, scores {scores}")
    run.tap("Escape")
    code = game.wait_exit(10)
    run.check(code == 0, f"Esc on the result: exit code {code}")


def test_clip_heard(run: WineRun) -> None:
    """A held throw (Esc ignored meanwhile) is released: the last held frame
    stays up while the clip plays, the result lines appear only once the
    whole clip has gone to the sound device, and what reached it is the
    throw's clip, sample for sample.

    ALSA's null device takes samples as fast as they come, so under this
    capture a clip plays faster than its length: the test checks the order
    (clip, then result) and the content, not the clip's duration."""
    pictures = js.Pictures(run.config.assets)
    game = start_ready(run, run.make_workdir(), pictures)
    hold_until_shown(run, pictures)
    run.key_down("Escape")
    time.sleep(harness.TAP_SECONDS)
    run.check(game.alive(), "Esc while a throw is held ended the game")
    run.key_up("Escape")

    released = time.monotonic()
    run.key_up("2")
    during = run.client()
    run.check(not js.has_result_lines(during),
              "the result lines showed at once after the release: no clip played", during)
    player, opponent = js.read_held(run, during, pictures)
    outcome = js.outcome_of(player, opponent)
    clip_path = os.path.join(run.config.assets, js.clip_file(player, outcome))
    clip = harness.read_clip(clip_path)

    def result_shown():
        shot = run.client()
        if js.has_result_lines(shot):
            return shot
        run.check(shot == during, "the screen changed while the clip played", shot)
        return None

    run.wait_for("the result lines", result_shown, SCREEN_TIMEOUT, 0.02)
    heard = len(harness.trim_silence(game.audio()))
    run.figure(f"{os.path.basename(clip_path)} ({len(clip) / harness.MIXER_RATE:.3f} s): result "
               f"lines {time.monotonic() - released:.3f} s after the release, "
               f"{heard} samples in the capture by then")
    # The capture is written a device period (at most 0.1 s) behind the device.
    run.check(heard >= len(harness.trim_silence(clip)) - harness.MIXER_RATE // 10,
              f"the result lines showed when {heard} samples of the {len(clip)}-sample clip "
              "had reached the sound device")
    scores = tuple(1 if i == outcome else 0 for i in range(3))
    lines, shot = wait_for_screen(run, "the result screen",
                                  lambda s: js.read_result(run, s, pictures, scores))
    run.check(lines == (player, opponent, outcome),
              f"the result lines read {lines}, the last held frame showed {(player, opponent)}",
              shot)
    run.tap("Escape")
    run.check(game.wait_exit(10) == 0, f"Esc on the result: exit code {game.process.returncode}")
    check_clip_heard(run, game, clip_path)


def test_close_while_held(run: WineRun) -> None:
    pictures = js.Pictures(run.config.assets)
    game = start_ready(run, run.make_workdir(), pictures)
    hold_until_shown(run, pictures)
    close_and_measure(run, game, "held")
    run.key_up("2")
    check_silent(run, game, "closed while held")


def write_long_clip(path: str, seconds: float) -> array:
    """A clip of a tone that is never silent, 16-bit mono at the mixer's rate."""
    samples = array("h", (int(8000 * math.sin(i * 2 * math.pi * 440 / harness.MIXER_RATE)) or 1
                          for i in range(int(seconds * harness.MIXER_RATE))))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(harness.MIXER_RATE)
        w.writeframes(samples.tobytes())
    return samples


def test_close_during_clip(run: WineRun) -> None:
    """The close button while a clip plays ends the game at once, the clip
    cut short. Every clip is a 20 s tone here, so that it still plays when
    the close request comes however fast the capture device takes it."""
    pictures = js.Pictures(run.config.assets)
    workdir = run.make_workdir()
    for name in os.listdir(os.path.join(workdir, "サウンド")):
        clip = write_long_clip(os.path.join(workdir, "サウンド", name), 20)
    game = start_ready(run, workdir, pictures)
    hold_until_shown(run, pictures)
    run.key_up("2")
    time.sleep(0.5)
    shot = run.client()
    run.check(not js.has_result_lines(shot), "the result showed at once: no clip played", shot)
    close_and_measure(run, game, "a clip plays")
    output = harness.trim_silence(game.audio())
    run.check(len(output) > 0, "nothing reached ALSA: the clip did not start")
    played = None
    for expected in (clip, harness.as_mixer_output(clip)):
        if output.tobytes() == expected[:len(output)].tobytes():
            played = len(output) / len(expected)
    run.check(played is not None, "the audio output is not the beginning of the clip")
    run.figure(f"{played:.0%} of the 20 s clip reached ALSA before the exit")
    run.check(played < 1, "the whole clip played: the close button did not cut it short")


def test_second_copy(run: WineRun) -> None:
    """A second copy in the same Windows session exits with code 0 at once,
    showing no window; the first runs on, unchanged."""
    pictures = js.Pictures(run.config.assets)
    first = start_ready(run, run.make_workdir("first"), pictures)
    before = run.client()
    second = run.start_game(run.make_workdir("second"), label="second")
    counts = []
    while second.alive() and time.monotonic() - second.started < 15:
        counts.append(run.window_count())
    code = second.wait_exit(1)
    run.figure(f"second copy exited after {second.exited_at - second.started:.3f} s, "
               f"saying {second.output_lines()}")
    run.check(code == 0, f"the second copy exited with code {code}")
    run.check(all(c == 1 for c in counts + [run.window_count()]),
              f"window counts while the second copy ran: {counts}")
    run.check(first.alive(), "the first copy ended")
    after = run.client()
    run.check(after == before, "the first copy's screen changed", after)
    close_and_measure(run, first, "idle (first copy)")


TESTS = {name[len("test_"):]: f for name, f in globals().items() if name.startswith("test_")}

if __name__ == "__main__":
    wine_harness.main(TESTS)

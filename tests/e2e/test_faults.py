#!/usr/bin/env python3
"""End-to-end tests of the game in a hostile or broken environment: a
working directory it cannot write, no audio device, no font configuration,
special files, empty, cut-off and unreadable files where its assets should
be, damaged archives, and a real window manager's close and minimise. In
every case the game must open its window, play a throw, end with exit code 0
and leave the log lines that say what went wrong.

Run one test:  test_faults.py TEST --binary janken --assets DIR --close-helper close_window
(CTest runs each as its own test, label "e2e".)
"""

from __future__ import annotations

import os
import re
import shutil
import struct
import subprocess
import time
from typing import Callable

import harness
import janken_screen as js
from harness import Game, Run

START_TIMEOUT = 30
SCREEN_TIMEOUT = 10
PICTURES = ("画像/ゆっくり霊夢.png", "画像/しょぼん.png") + js.HAND_FILES
CLIPS = tuple(f"サウンド/{stem}{digit}.wav" for stem in js.CLIP_STEMS for digit in "１２３")


# --- the log lines a failed load leaves ---------------------------------------------

def picture_missing(path: str) -> list[str]:
    return [f"グラフィックファイル {path} がありません"]


def picture_undecodable(path: str) -> list[str]:
    return [f"右記のグラフィックファイルのロードに失敗しました：{path} \n"]


def clip_missing(path: str) -> list[str]:
    return [f"右記のファイルのオープンに失敗しました：{path}",
            f"右記の音声ファイルのロードに失敗しました_1：{path}"]


def clip_undecodable(path: str) -> list[str]:
    return ["音声ファイルのＰＣＭへの変換に失敗しました",
            f"右記の音声ファイルのロードに失敗しました_2：{path}"]


def log_text(game: Game) -> str:
    with open(os.path.join(game.workdir, "Log.txt"), "rb") as f:
        return f.read().decode("utf-8")


def check_log(run: Run, game: Game, expected: list[str], absent: list[str] = ()) -> None:
    """Every expected text is a line of Log.txt ("%d:", tabs, text, CR LF),
    the absent ones are not, and the platform shut down cleanly."""
    text = log_text(game)
    for line in expected + ["終了しました"]:
        pattern = r"(^|\r\n)\d+:\t*" + re.escape(line) + r"\r\n"
        run.check(re.search(pattern, text) is not None, f"Log.txt has no line {line!r}")
    for line in absent:
        run.check(line not in text, f"Log.txt has the line {line!r}")


# --- running the game ------------------------------------------------------------------

def client(run: Run):
    """The game window's client area, wherever a window manager put it."""
    x, y, w, h = run.window_geometry()
    return run.screen().crop(x, y, w, h)


def first_frame_shown(run: Run) -> bool:
    try:
        shot = client(run)
    except (harness.CheckFailed, subprocess.CalledProcessError):
        return False  # the window is still being mapped
    return any(shot.row(0, y, 640).strip(b"\0") for y in range(0, 480, 4))


def start(run: Run, workdir: str, **kwargs) -> Game:
    """Starts the game and waits until its window is up and has the focus."""
    game = run.start_game(workdir, **kwargs)
    run.wait_for("the game window", lambda: not game.alive() or run.window_count() > 0,
                 START_TIMEOUT, 0.05)
    run.check(game.alive(), f"the game exited at once with code {game.process.returncode}")
    run.wait_for("the first frame", lambda: first_frame_shown(run), START_TIMEOUT)
    run.wait_for_focus()
    return game


def throw_and_quit(run: Run, game: Game, text: bool = True) -> None:
    """Throws scissors and quits with Esc from the result screen. With `text`
    the result lines must show first; without (no font) the clip, or a wait
    long enough for any clip, stands in for them."""
    run.tap("2")
    if text:
        run.wait_for("the result lines", lambda: js.has_result_lines(client(run)),
                     SCREEN_TIMEOUT)
    else:
        run.wait_for("the clip", lambda: any(game.audio()), SCREEN_TIMEOUT, 0.05)
        time.sleep(3)  # longer than any of the game's clips
    run.tap("Escape")
    code = game.wait_exit(10)
    run.check(code == 0, f"Esc on the result: exit code {code}")


def pictures_shown(run: Run, player: bool = True) -> None:
    """The characters are drawn (they come first on every frame); without
    `player`, only the opponent."""
    pictures = js.Pictures(run.config.assets)
    shot = client(run)
    shown = [(js.OPPONENT_PICTURE, pictures.opponent)]
    if player:
        shown.append((js.PLAYER_PICTURE, pictures.player))
    for (path, x, y), image in shown:
        js.check_picture(run, shot, x, y, image, path)


def cut(path: str, keep: int) -> None:
    with open(path, "rb") as f:
        data = f.read()
    with open(path, "wb") as f:
        f.write(data[:keep] if keep >= 0 else data[:len(data) + keep])


def unfinished_recording(path: str, riff_size: int) -> None:
    """The RIFF size set to `riff_size` and the data chunk's size to 4 MiB
    more than the file holds (a recording still short of the streaming
    threshold), as a recorder that never finished may leave them."""
    with open(path, "r+b") as f:
        data = f.read()
        f.seek(4)
        f.write(struct.pack("<I", riff_size))
        at = data.index(b"data", 12)
        size = struct.unpack_from("<I", data, at + 4)[0]
        f.seek(at + 4)
        f.write(struct.pack("<I", size + (4 << 20)))


# --- the tests ---------------------------------------------------------------------------

def test_read_only_workdir(run: Run) -> None:
    """A working directory the game cannot write: no log, the game runs."""
    workdir = run.make_workdir()
    os.chmod(workdir, 0o555)
    try:
        game = start(run, workdir, as_other_user=True)
        pictures_shown(run)
        throw_and_quit(run, game)
    finally:
        os.chmod(workdir, 0o755)
    run.check(not os.path.exists(os.path.join(workdir, "Log.txt")), "a log was written")


def test_no_audio_device(run: Run) -> None:
    """An audio driver that finds no device: clips are silent and take no
    time, and the log says so."""
    workdir = run.make_workdir()
    game = start(run, workdir, extra_env={"SDL_AUDIODRIVER": "alsa",
                                          "AUDIODEV": "janken-no-such-device"})
    released = time.monotonic()
    throw_and_quit(run, game)
    run.figure(f"throw to exit without audio: {time.monotonic() - released:.2f} s")
    check_log(run, game, ["サウンドデバイスがありません。音声は鳴りません"])


def test_no_font_configuration(run: Run) -> None:
    """A font configuration with no fonts at all: the pictures and clips work,
    no text is drawn, and the log says so."""
    conf = run.path("fonts.conf")
    with open(conf, "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "fonts.dtd">\n'
                f"<fontconfig><cachedir>{run.path('fontcache')}</cachedir></fontconfig>\n")
    workdir = run.make_workdir()
    game = start(run, workdir, extra_env={"FONTCONFIG_FILE": conf})
    pictures_shown(run)
    shot = client(run)
    run.check(not any(shot.row(0, y, 400).strip(b"\0") for y in range(0, 36)),
              "something is drawn where the title and the prompt go", shot)
    throw_and_quit(run, game, text=False)
    check_log(run, game, ["フォントが見つかりません。文字は描画されません"])


def test_no_japanese_font(run: Run) -> None:
    """A font configuration with only DejaVu: the Latin letters of the texts
    are drawn, and one line on stderr and in the log says what to install."""
    conf = run.path("fonts-dejavu.conf")
    with open(conf, "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "fonts.dtd">\n'
                "<fontconfig><dir>/usr/share/fonts/truetype/dejavu</dir>"
                f"<cachedir>{run.path('fontcache-dejavu')}</cachedir></fontconfig>\n")
    workdir = run.make_workdir()
    game = start(run, workdir, extra_env={"FONTCONFIG_FILE": conf})
    pictures_shown(run)
    shot = client(run)
    run.check(any(shot.row(0, y, 400).strip(b"\0") for y in range(20, 36)),
              "nothing is drawn where the prompt's Latin letters go", shot)
    throw_and_quit(run, game, text=False)
    said = ("no Japanese font is installed: DejaVu Sans Mono draws only the Latin letters "
            "of the game's texts; install fonts-ipafont-gothic (IPAGothic), or on Windows put "
            "ipag.ttf beside the program")
    told = [line for line in game.output_lines() if "fonts-ipafont-gothic" in line]
    run.check(len(told) == 1 and told[0].endswith(": " + said),
              f"stderr does not have the one line about the font: {told!r}")
    check_log(run, game, ["既定のフォントでは描けない文字があります：" + said])


def test_special_files(run: Run) -> None:
    """A FIFO, a directory and a symlink loop where assets should be: each is
    a file that cannot be opened; none blocks the start (a FIFO's open would
    wait for a writer for ever)."""
    workdir = run.make_workdir()
    specials = {
        "画像/グー.png": "fifo", "サウンド/勝ち１.wav": "fifo", "画像/しょぼん_a.png": "fifo",
        "画像/チョキ.png": "dir", "サウンド/あいこ１.wav": "dir",
        "画像/パー.png": "loop", "サウンド/負け１.wav": "loop",
    }
    for name, kind in specials.items():
        path = os.path.join(workdir, name)
        if os.path.exists(path):
            os.remove(path)
        if kind == "fifo":
            os.mkfifo(path)
        elif kind == "dir":
            os.mkdir(path)
        else:
            os.symlink(os.path.basename(path) + ".loop", path)
            os.symlink(os.path.basename(path), path + ".loop")
    game = start(run, workdir)
    pictures_shown(run, player=False)  # the player's companion is the FIFO
    throw_and_quit(run, game)
    expected = []
    for name in specials:
        if name.endswith("_a.png"):
            continue  # a companion that cannot be opened is simply absent
        expected += picture_missing(name) if name.endswith(".png") else clip_missing(name)
    check_log(run, game, expected, absent=["しょぼん_a.png"])


def test_empty_and_cut_assets(run: Run) -> None:
    """Empty and cut-off pictures, companions and clips, and clips whose RIFF
    size is below the four bytes of "WAVE": each is refused with its log
    lines, and the rest of the game goes on."""
    workdir = run.make_workdir()

    def at(name: str) -> str:
        return os.path.join(workdir, name)

    shutil.copy(at("画像/ゆっくり霊夢.png"), at("画像/ゆっくり霊夢_a.png"))
    cut(at("画像/ゆっくり霊夢_a.png"), -200)     # a companion cut short
    open(at("画像/しょぼん_a.png"), "wb").close()  # an empty companion
    open(at("画像/グー.png"), "wb").close()
    cut(at("画像/チョキ.png"), -100)
    cut(at("画像/パー.png"), 40)                 # inside the header
    open(at("サウンド/勝ち１.wav"), "wb").close()
    cut(at("サウンド/勝ち２.wav"), 30)           # inside the format record
    cut(at("サウンド/あいこ１.wav"), -1000)      # inside the samples
    unfinished_recording(at("サウンド/負け１.wav"), 0)
    unfinished_recording(at("サウンド/負け３.wav"), 3)
    game = start(run, workdir)
    throw_and_quit(run, game)
    expected = []
    for name in ("画像/ゆっくり霊夢_a.png", "画像/しょぼん_a.png") + js.HAND_FILES:
        expected += picture_undecodable(name)
    for name in ("サウンド/勝ち１.wav", "サウンド/勝ち２.wav", "サウンド/あいこ１.wav",
                 "サウンド/負け１.wav", "サウンド/負け３.wav"):
        expected += clip_undecodable(name)
    check_log(run, game, expected)


def test_damaged_archives(run: Run) -> None:
    """An empty 画像.DXA and a サウンド.DXA cut short are no archives: the
    loose folders serve, and the pictures are drawn."""
    workdir = run.make_workdir()
    open(os.path.join(workdir, "画像.DXA"), "wb").close()
    with open(os.path.join(workdir, "サウンド.DXA"), "wb") as f:
        f.write(b"DX\x04\x00" + bytes(20))  # not even scrambled: no archive
    game = start(run, workdir)
    pictures_shown(run)
    throw_and_quit(run, game)
    check_log(run, game, [], absent=["がありません", "失敗しました"])


def test_unreadable_assets(run: Run) -> None:
    """Assets the user may not read are missing to the game; the log names
    them. Run as an unprivileged user when the tests run as root."""
    workdir = run.make_workdir()
    locked = ("画像/グー.png", "画像/しょぼん.png", "サウンド/勝ち２.wav", "サウンド/負け２.wav")
    for name in locked:
        os.chmod(os.path.join(workdir, name), 0)
    os.chmod(workdir, 0o777)  # the game's log goes here
    game = start(run, workdir, as_other_user=True)
    throw_and_quit(run, game)
    expected = []
    for name in locked:
        expected += picture_missing(name) if name.endswith(".png") else clip_missing(name)
    check_log(run, game, expected)


# --- a real window manager, and none ---------------------------------------------------

def start_openbox(run: Run) -> subprocess.Popen:
    env = dict(os.environ, DISPLAY=run.start_xserver())
    log = open(run.path("openbox.log"), "wb")
    wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=log,
                          stderr=subprocess.STDOUT, preexec_fn=harness._end_with_parent)
    log.close()

    def managing() -> bool:
        out = run.x_tool(["wmctrl", "-m"], check=False)
        return "Openbox" in out

    run.wait_for("openbox to manage the screen", managing, 10, 0.1)
    return wm


def game_window(run: Run) -> str:
    """The game window's id: the focused window once start() has returned."""
    return run.x_tool(["xdotool", "getwindowfocus"]).strip()


def iconic(run: Run, window: str) -> bool:
    """The window manager has iconified the window (ICCCM WM_STATE)."""
    out = run.x_tool(["xprop", "-id", window, "WM_STATE"], check=False)
    return "window state: Iconic" in out


def unmapped(run: Run, window: str) -> bool:
    out = run.x_tool(["xwininfo", "-id", window], check=False)
    return "Map State: IsUnMapped" in out


def test_wm_close_openbox(run: Run) -> None:
    """Openbox's own close (what its close button and Alt+F4 send) ends the
    game with exit code 0."""
    wm = start_openbox(run)
    try:
        game = start(run, run.make_workdir())
        sent = time.monotonic()
        run.x_tool(["wmctrl", "-c", "ジャンケン"])
        code = game.wait_exit(10)
        run.figure(f"openbox close -> exit in {(game.exited_at - sent) * 1000:.0f} ms")
        run.check(code == 0, f"exit code {code}")
        check_log(run, game, [])
    finally:
        harness.terminate(wm)


def minimise_and_restore(run: Run, minimise: str, restore: str,
                         hidden: Callable[[Run, str], bool]) -> Game:
    game = start(run, run.make_workdir())
    window = game_window(run)
    is_hidden = hidden
    run.x_tool(["xdotool", minimise, window])
    run.wait_for("the window to be minimised", lambda: is_hidden(run, window), 10, 0.1)
    # Minimised, the game stands still, and it must not spin or exit.
    time.sleep(1)
    run.check(game.alive(), "the game ended while minimised")
    run.x_tool(["xdotool", restore, window])
    run.wait_for("the window to be restored", lambda: not is_hidden(run, window), 10, 0.1)
    # With no window manager nothing hands the focus back: the user does.
    run.x_tool(["xdotool", "windowfocus", window], check=False)
    run.wait_for_focus()
    return game


def test_minimise_restore_openbox(run: Run) -> None:
    """Minimised by openbox and restored: the game plays on and quits with 0."""
    wm = start_openbox(run)
    try:
        game = minimise_and_restore(run, "windowminimize", "windowactivate", iconic)
        throw_and_quit(run, game)
        check_log(run, game, [])
    finally:
        harness.terminate(wm)


def test_minimise_restore_without_wm(run: Run) -> None:
    """With no window manager, minimising is the window being unmapped (all a
    manager does to iconify it); mapped again and given the focus, the game
    plays on, and the standard close request ends it with 0."""
    game = minimise_and_restore(run, "windowunmap", "windowmap", unmapped)
    run.tap("2")
    run.wait_for("the result lines", lambda: js.has_result_lines(client(run)), SCREEN_TIMEOUT)
    code, seconds = game.close_and_time()
    run.figure(f"close request after a restore -> exit in {seconds * 1000:.0f} ms")
    run.check(code == 0, f"exit code {code}")
    check_log(run, game, [])


TESTS = {name[len("test_"):]: f for name, f in globals().items() if name.startswith("test_")}

if __name__ == "__main__":
    harness.main(TESTS)

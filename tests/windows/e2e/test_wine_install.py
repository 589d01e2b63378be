#!/usr/bin/env python3
"""End-to-end tests of the Windows packages under Wine: the NSIS installer,
run silently, puts the game where its Start-menu shortcut starts it, the game
runs from there on its archives and writes its log there, and the
uninstaller takes everything away again; the zip, extracted anywhere, runs
the same way.

Run one test:  JANKEN_WINE_TEMPLATE=DIR JANKEN_PACKAGES=DIR JANKEN_PACKAGE_NAME=NAME
                   test_wine_install.py TEST --binary janken.exe --assets DIR
                   --close-helper close_window
(CTest runs each as its own test, label "e2e-wine", after cpack has made the
packages into JANKEN_PACKAGES.)
"""

from __future__ import annotations

import os
import re
import zipfile

import wine_harness
from shell_link import read_shell_link
from wine_harness import Game, WineRun

import janken_screen as js  # noqa: E402  (on the path through wine_harness)
from test_game import START_TIMEOUT, close_and_measure, wait_for_screen  # noqa: E402

PACKAGED = sorted(["janken.exe", "janken-archive.exe", "画像.DXA", "サウンド.DXA", "ipag.ttf",
                   "IPA_Font_License_Agreement_v1.0.txt", "README.txt"])
LOCAL_APP_DATA = "C:\\users\\{user}\\AppData\\Local"
START_MENU = "C:\\users\\{user}\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs"
UNINSTALL_KEY = "Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\janken"
FAILED_LOAD = re.compile(r"\d+:\t*(グラフィックファイル|右記の)")


def package(run: WineRun, suffix: str) -> str:
    path = os.path.join(os.environ.get("JANKEN_PACKAGES", ""),
                        os.environ.get("JANKEN_PACKAGE_NAME", "") + suffix)
    run.check(os.path.isfile(path), f"no package {path}: cpack makes it")
    return path


def prefix_user(run: WineRun) -> str:
    """The Windows user of the prefix (its folder under C:\\users)."""
    users = [u for u in os.listdir(run.drive_path("C:\\users")) if u != "Public"]
    run.check(len(users) == 1, f"the prefix has users {users}")
    return users[0]


def drive_tree(run: WineRun) -> set[str]:
    """Every path on drive C:, except the users' temporary folders."""
    root = run.drive_path("C:\\")
    found = set()
    for folder, dirs, files in os.walk(root):
        relative = os.path.relpath(folder, root)
        if re.fullmatch(r"users/[^/]+/Temp(/.*)?", relative):
            dirs.clear()
            continue
        found.update(os.path.join(relative, name) for name in dirs + files)
    return found


def registry_keys(run: WineRun) -> set[str]:
    """The key names in the prefix's registry files (read once the prefix's
    server has ended and saved them)."""
    keys = set()
    for name in ("system.reg", "user.reg"):
        with open(os.path.join(run.prefix, name), encoding="utf-8", errors="replace") as f:
            keys.update(f"{name}:{m.group(1)}" for m in re.finditer(r"^\[(.+?)\]", f.read(), re.M))
    return keys


def start_and_close(run: WineRun, target: str, folder: str) -> Game:
    """Starts the Windows program `target` in the Unix folder `folder`, as a
    shortcut or a double click does: the idle screen must show both
    characters (from the archives), then the close button must end it."""
    game = run.start_game(folder, binary=target)
    run.wait_for("the game window", lambda: not game.alive() or run.window_count() > 0,
                 START_TIMEOUT, 0.05)
    run.check(game.alive(), f"the game exited at once with code {game.process.returncode}")
    pictures = js.Pictures(run.config.assets)
    wait_for_screen(run, "the idle screen with both characters",
                    lambda shot: js.check_idle(run, shot, pictures), START_TIMEOUT)
    close_and_measure(run, game, "idle")
    lines = game.log_lines()
    run.check(any("初期化が完了しました" in line for line in lines),
              f"Log.txt in {folder} does not show a finished start-up: {lines[:6]}")
    run.check(not [line for line in lines if FAILED_LOAD.match(line)],
              f"Log.txt reports failed loads: {lines}")
    return game


def test_installer(run: WineRun) -> None:
    """`janken-…-win64.exe /S` installs for the user into
    %LOCALAPPDATA%\\janken with a Start-menu shortcut that starts the game in
    that folder and an uninstall entry; the game runs from the shortcut and
    writes Log.txt there; `Uninstall.exe /S` leaves drive C: and the registry
    as they were (but for the uninstaller's own copy in the temporary folder,
    which Windows clears)."""
    installer = package(run, ".exe")
    user = prefix_user(run)
    install_dir = LOCAL_APP_DATA.format(user=user) + "\\janken"
    shortcut = START_MENU.format(user=user) + "\\ジャンケン.lnk"
    tree_before, keys_before = drive_tree(run), registry_keys(run)

    done = run.wine([installer, "/S"], wait_all=True)
    run.check(done.returncode == 0, f"the installer exited with code {done.returncode}")
    installed = sorted(os.listdir(run.drive_path(install_dir)))
    run.check(installed == sorted(PACKAGED + ["Uninstall.exe"]),
              f"{install_dir} holds {installed}")
    run.check(os.path.isfile(run.drive_path(shortcut)), f"no shortcut {shortcut}")
    link = read_shell_link(run.drive_path(shortcut))
    run.figure(f"shortcut: {link.target!r} in {link.working_dir!r}")
    run.check(link.target.lower() == (install_dir + "\\janken.exe").lower(),
              f"the shortcut starts {link.target!r}")
    run.check(link.working_dir.lower() == install_dir.lower(),
              f"the shortcut's working folder is {link.working_dir!r}")
    with open(os.path.join(run.prefix, "user.reg"), encoding="utf-8") as f:
        user_reg = f.read()
    entry = re.search(r"^\[" + re.escape(UNINSTALL_KEY) + r"\].*?\n\n", user_reg, re.M | re.S)
    run.check(entry is not None, "no uninstall entry for janken in HKEY_CURRENT_USER")
    quiet = re.search(r'^"QuietUninstallString"="(.*)"$', entry.group(0), re.M)
    run.check(quiet is not None, f"the uninstall entry has no QuietUninstallString: {entry[0]}")

    folder = run.drive_path(link.working_dir)
    start_and_close(run, link.target, folder)
    run.check(sorted(os.listdir(folder)) == sorted(installed + ["Log.txt"]),
              f"after a game {install_dir} holds {sorted(os.listdir(folder))}")

    # The registry keeps the command escaped: \"C:\\...\\Uninstall.exe\" /S
    command = quiet.group(1).replace('\\"', '"').replace("\\\\", "\\")
    uninstaller, argument = re.fullmatch(r'"(.+)" (/S)', command).groups()
    done = run.wine([uninstaller, argument], wait_all=True)
    run.check(done.returncode == 0, f"the uninstaller exited with code {done.returncode}")
    left = sorted(drive_tree(run) - tree_before)
    run.check(not left, f"left behind on drive C: {left}")
    gone = sorted(tree_before - drive_tree(run))
    run.check(not gone, f"the uninstaller removed {gone}")
    keys = sorted(k for k in registry_keys(run) - keys_before if "janken" in k.lower())
    run.check(not keys, f"left behind in the registry: {keys}")
    temp = run.drive_path(f"C:\\users\\{user}\\Temp")
    run.figure(f"left in the user's temporary folder: {sorted(os.listdir(temp))}")


def test_zip(run: WineRun) -> None:
    """The zip holds one folder with the packaged files; extracted anywhere
    and started by a double click (its working folder is its own), the game
    runs on the archives and writes Log.txt beside them, and the packer in
    it finds them sound."""
    archive = package(run, ".zip")
    top = os.environ["JANKEN_PACKAGE_NAME"]
    with zipfile.ZipFile(archive) as z:
        names = sorted(z.namelist())
        run.check(names == sorted(f"{top}/{name}" for name in PACKAGED),
                  f"the zip holds {names}")
        z.extractall(run.path("extracted"))
    folder = run.path("extracted", top)
    for name in ("画像.DXA", "サウンド.DXA"):
        done = run.wine([os.path.join(folder, "janken-archive.exe"), "test", name], cwd=folder)
        run.check(done.returncode == 0, f"janken-archive.exe test {name}: "
                  f"{done.stdout.decode(errors='replace').strip()}")
    start_and_close(run, os.path.join(folder, "janken.exe"), folder)
    run.check(sorted(os.listdir(folder)) == sorted(PACKAGED + ["Log.txt"]),
              f"after a game the folder holds {sorted(os.listdir(folder))}")


TESTS = {name[len("test_"):]: f for name, f in globals().items() if name.startswith("test_")}

if __name__ == "__main__":
    wine_harness.main(TESTS)

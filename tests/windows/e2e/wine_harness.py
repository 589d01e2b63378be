"""Runs the Windows build of the game under Wine for the end-to-end tests.

Builds on the Linux harness (tests/e2e/harness.py): each test still has its
own Xvfb, scratch folder and working directories, is driven by real key
events and reads the X server's own pixels. What Wine adds:

- A Wine prefix of the test's own, copied from a template that
  make_prefix.py builds once (making a prefix takes about 15 s, a copy a few
  milliseconds: the template's programs and libraries are hard-linked, every
  file Wine may write is copied). One prefix is one Windows session, so tests
  that run side by side never see each other's window.
- The game's sound through ALSA into a file: ALSA_CONFIG_PATH names a
  configuration whose default PCM is the file plugin over a null PCM.
- A window manager (openbox) on the X server, as every Windows desktop has
  one. Without one, Wine waits 2 s for a manager to acknowledge every window
  it hides, which the game does as it closes.
- The client area found through its X window, wherever the frame around it
  puts it.

The test's configuration comes from the environment, as the Linux archive
tests take theirs: JANKEN_WINE_TEMPLATE (the template prefix, required),
JANKEN_ARCHIVE (janken-archive.exe), and, for the cross-checks against the
Linux build, JANKEN_LINUX_GAME and JANKEN_LINUX_ARCHIVE.
"""

from __future__ import annotations

import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
import harness  # noqa: E402  (the Linux harness, shared)
import images  # noqa: E402
from harness import CheckFailed, Game, Run  # noqa: E402

WINE = os.environ.get("JANKEN_WINE", "wine")
WINESERVER = os.environ.get("JANKEN_WINESERVER", "wineserver")
TITLE = "ジャンケン"
# Files in a prefix that Wine only ever reads once the prefix is made; the
# rest (registry, ini files, anything a program writes) is copied.
READ_ONLY_SUFFIXES = (".dll", ".exe", ".drv", ".sys", ".ocx", ".acm", ".cpl", ".tlb", ".nls",
                      ".ax", ".ds", ".com", ".vxd", ".mui", ".msstyles", ".ttf", ".fon")


def wine_environment(prefix: str) -> dict[str, str]:
    """Wine quiet, in `prefix`, never offering to install Mono or Gecko (a
    dialog would hang the test) and never writing menu entries for the
    real user's desktop."""
    env = {k: v for k, v in os.environ.items() if not k.startswith(("SDL_", "WINE"))}
    env.update(WINEPREFIX=prefix, WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
    return env


def copy_prefix(template: str, dest: str) -> None:
    def link_or_copy(src: str, dst: str) -> None:
        if src.lower().endswith(READ_ONLY_SUFFIXES):
            try:
                os.link(src, dst)
                return
            except OSError:
                pass  # another file system: copy
        shutil.copy2(src, dst)

    shutil.copytree(template, dest, symlinks=True, copy_function=link_or_copy)


def alsa_file_config(path: str, audio_path: str) -> str:
    """Writes an ALSA configuration whose default PCM lands in `audio_path`.
    It replaces ALSA's whole configuration, so it defines every PCM it names."""
    with open(path, "w") as f:
        f.write("pcm.nullsink { type null }\n"
                f'pcm.!default {{ type file slave.pcm "nullsink" file "{audio_path}" '
                'format "raw" }\n')
    return path


def windows_path(path: str) -> str:
    """A Unix path as Windows programs under Wine see it (drive Z: is "/")."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class WineRun(Run):
    """A test's scratch space, X server and Wine prefix."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.template = os.environ.get("JANKEN_WINE_TEMPLATE", "")
        self.linux_game = os.environ.get("JANKEN_LINUX_GAME") or None
        self._prefix: str | None = None
        self._native = False
        self._wm: subprocess.Popen | None = None

    # --- the prefix -------------------------------------------------------------
    @property
    def prefix(self) -> str:
        if self._prefix is None:
            if not os.path.isfile(os.path.join(self.template, "system.reg")):
                raise CheckFailed(f"JANKEN_WINE_TEMPLATE ({self.template!r}) is not a Wine "
                                  "prefix: make_prefix.py makes it")
            self._prefix = self.path("wine")
            copy_prefix(self.template, self._prefix)
        return self._prefix

    def drive_path(self, path: str) -> str:
        """A Windows path ("C:\\users\\...") as a Unix path in this prefix."""
        drive, rest = path[:2].lower(), path[2:].replace("\\", "/").lstrip("/")
        return os.path.join(os.path.realpath(os.path.join(self.prefix, "dosdevices", drive)),
                            rest)

    def wine_env(self) -> dict[str, str]:
        return dict(wine_environment(self.prefix), DISPLAY=self.start_xserver())

    def wine(self, argv: list[str], cwd: str | None = None, timeout: float = 120,
             wait_all: bool = False,
             extra_env: dict[str, str] | None = None) -> subprocess.CompletedProcess:
        """Runs a Windows program to its end; with `wait_all`, also every
        program it started (an uninstaller, for one, runs from a copy)."""
        done = subprocess.run([WINE] + argv, cwd=cwd or self.root,
                              env=dict(self.wine_env(), **(extra_env or {})),
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=timeout)
        if wait_all:
            subprocess.run([WINESERVER, "-w"], env=self.wine_env(), timeout=timeout)
        return done

    # --- the X server ---------------------------------------------------------------
    def start_xserver(self) -> str:
        display = super().start_xserver()
        if self._wm is None:
            log = open(self.path("openbox.log"), "wb")
            self._wm = subprocess.Popen(["openbox", "--sm-disable"],
                                        env=dict(os.environ, DISPLAY=display), stdout=log,
                                        stderr=subprocess.STDOUT,
                                        preexec_fn=harness._end_with_parent)
            log.close()
            self.wait_for("openbox to manage the screen",
                          lambda: "Openbox" in self.x_tool(["wmctrl", "-m"], check=False), 10, 0.05)
        return display

    # --- starting games ------------------------------------------------------------
    def env(self, runtime_dir: str, audio_path: str) -> dict[str, str]:
        if self._native:
            return super().env(runtime_dir, audio_path)
        env = self.wine_env()
        env["ALSA_CONFIG_PATH"] = alsa_file_config(audio_path + ".conf", audio_path)
        return env

    def start_game(self, workdir: str, runtime_dir: str | None = None,
                   label: str | None = None, extra_env: dict[str, str | None] | None = None,
                   as_other_user: bool = False, binary: str | None = None,
                   wrapper: list[str] | None = None) -> Game:
        """Starts janken.exe (or the Windows program `binary`) under Wine."""
        return super().start_game(workdir, runtime_dir, label, extra_env, as_other_user, binary,
                                  [WINE] + (wrapper or []))

    def start_linux_game(self, workdir: str, label: str = "linux") -> Game:
        """Starts the Linux build's game (JANKEN_LINUX_GAME) as the Linux tests do."""
        if not self.linux_game or not os.access(self.linux_game, os.X_OK):
            raise CheckFailed(f"JANKEN_LINUX_GAME ({self.linux_game!r}) names no executable")
        self._native = True
        try:
            return super().start_game(workdir, label=label, binary=self.linux_game)
        finally:
            self._native = False

    # --- the window --------------------------------------------------------------
    def client(self) -> images.Image:
        """The game window's client area, wherever Wine placed it."""
        x, y, w, h = self.window_geometry()
        return self.screen().crop(x, y, w, h)

    def window_id(self) -> str:
        ids = self.x_tool(["xdotool", "search", "--name", f"^{TITLE}$"], check=False).split()
        return ids[0] if ids else ""

    def wait_for_focus(self, timeout: float = 10) -> None:
        """Waits until the game window has the keyboard focus, giving it the
        focus as a click would."""
        def focused() -> bool:
            window = self.window_id()
            if not window:
                return False
            self.x_tool(["xdotool", "windowfocus", window], check=False)
            return self.x_tool(["xdotool", "getwindowfocus"], check=False).strip() == window
        self.wait_for("the window to take the keyboard focus", focused, timeout, 0.1)

    def cleanup(self) -> None:
        for game in self.games:
            game.terminate()
        if self._prefix is not None:
            # Ends what is left in the prefix, its services and any program a
            # failed test left running, while their X server is still there.
            subprocess.run([WINESERVER, "-k"], env=wine_environment(self._prefix),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        if self._wm is not None:
            harness.terminate(self._wm)
        super().cleanup()


def main(tests) -> None:
    harness.main(tests, WineRun)

#!/usr/bin/env python3
"""Plays one long game: N throws (50 by default, the digits 1, 2, 3 in turn),
each held until both hands show (and no result lines), released, and waited
for until its result lines show, then Esc. With --valgrind the game runs under valgrind's memcheck
and the run fails unless memcheck reports no error and no definite leak
(suppressions: tests/data/platform/valgrind.supp, system libraries only);
given a sanitizer build (--sanitized) it runs with leak checking on.

  long_play.py --binary janken --assets DIR --close-helper close_window
               [--throws N] [--valgrind] [--sanitized] [--keep]

scripts/memcheck runs it both ways.
"""

from __future__ import annotations

import argparse
import glob
import subprocess
import os
import re
import shutil
import sys
import tempfile
import time
import traceback

import harness
import janken_screen as js
from harness import Config, Run

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
VALGRIND_SUPP = os.path.join(SOURCE, "tests", "data", "platform", "valgrind.supp")
LSAN_SUPP = os.path.join(SOURCE, "tests", "data", "platform", "lsan.supp")


def valgrind_command(log_path: str) -> list[str]:
    return ["valgrind", "--tool=memcheck", "--leak-check=full", "--show-leak-kinds=definite",
            "--errors-for-leak-kinds=definite", "--num-callers=40", "--track-origins=yes",
            f"--suppressions={VALGRIND_SUPP}", f"--log-file={log_path}"]


def attempt(run: Run, read):
    """What `read()` returns, or None when its checks fail (no screenshot kept)."""
    run.polling = True
    try:
        value = read()
        return True if value is None else value
    except (harness.CheckFailed, subprocess.CalledProcessError):
        return None  # a failed check, or a screenshot taken while the screen changed
    finally:
        run.polling = False


def play(run: Run, game: harness.Game, throws: int, slow: bool) -> None:
    pictures = js.Pictures(run.config.assets)
    timeout = 120 if slow else 30
    run.wait_for("the game window", lambda: not game.alive() or run.window_count() > 0,
                 timeout, 0.2)
    run.check(game.alive(), f"the game exited at once with code {game.process.returncode}")
    run.wait_for("the idle screen", lambda: attempt(
        run, lambda: js.check_idle(run, run.client(), pictures)), timeout, 0.2)
    run.wait_for_focus(timeout)
    started = time.monotonic()
    for throw in range(1, throws + 1):
        key = "123"[(throw - 1) % 3]
        run.key_down(key)
        def held() -> bool:
            shot = run.client()
            return (not js.has_result_lines(shot) and
                    js.hand_at(shot, js.PLAYER_HAND_AT, pictures) == int(key) - 1 and
                    js.hand_at(shot, js.OPPONENT_HAND_AT, pictures) is not None)

        run.wait_for(f"throw {throw}: both hands", lambda: attempt(run, held), timeout, 0.05)
        run.key_up(key)

        # Held shows no result lines; after the release they come back.
        run.wait_for(f"throw {throw}: its result",
                     lambda: attempt(run, lambda: js.has_result_lines(run.client())), timeout,
                     0.05)
    run.figure(f"{throws} throws in {time.monotonic() - started:.1f} s")
    # Held until the game ends: under memcheck a frame can outlast a tap.
    run.key_down("Escape")
    try:
        code = game.wait_exit(300 if slow else 30)
    finally:
        run.key_up("Escape")
    run.check(code == 0, f"Esc after {throws} throws: exit code {code}")


def check_valgrind(run: Run, log_pattern: str) -> None:
    """Every process's memcheck log (the game, and any child it forks) must
    report no error; definite leaks count as errors."""
    logs = sorted(glob.glob(log_pattern.replace("%p", "*")))
    run.check(bool(logs), f"no memcheck log matches {log_pattern}")
    for log_path in logs:
        with open(log_path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        pid = os.path.basename(log_path).split(".")[1]
        for label in ("in use at exit", "definitely lost", "indirectly lost", "possibly lost",
                      "still reachable", "suppressed", "ERROR SUMMARY"):
            for line in re.findall(rf"==\d+== +{re.escape(label)}:.*", text):
                run.figure(f"valgrind [{pid}]: " + line.split("== ", 1)[1].strip())
        summary = re.search(r"ERROR SUMMARY: (\d+) errors", text)
        run.check(summary is not None, f"no ERROR SUMMARY in {log_path}")
        run.check(summary.group(1) == "0", f"memcheck reported {summary.group(1)} errors "
                  f"(see {log_path})")


def main() -> None:
    parser = argparse.ArgumentParser(description="Plays a long game under memcheck or ASan.")
    parser.add_argument("--binary", required=True)
    parser.add_argument("--assets", required=True)
    parser.add_argument("--close-helper", required=True)
    parser.add_argument("--throws", type=int, default=50)
    parser.add_argument("--valgrind", action="store_true")
    parser.add_argument("--sanitized", action="store_true")
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    config = Config(os.path.abspath(args.binary), os.path.abspath(args.assets),
                    os.path.abspath(args.close_helper), args.keep, args.sanitized)
    root = tempfile.mkdtemp(prefix="janken-long-play-")
    run = Run(config, "long_play", root)
    failed = False
    valgrind_log = run.path("memcheck.%p.log")  # one per process
    try:
        extra_env = {"SDL_AUDIODRIVER": "dummy"}  # real-time pace, no output file
        if args.sanitized:
            extra_env["ASAN_OPTIONS"] = "detect_leaks=1:abort_on_error=1"
            extra_env["LSAN_OPTIONS"] = f"suppressions={LSAN_SUPP}:print_suppressions=1"
            extra_env["UBSAN_OPTIONS"] = "print_stacktrace=1:halt_on_error=1"
        # SDL's software renderer in both runs: Mesa's llvmpipe (the OpenGL
        # renderer on Xvfb) compiles its shaders at run time, which under
        # memcheck takes most of a minute per window, and it is unloaded
        # before LeakSanitizer's check, so its own leaks cannot even be named
        # in a suppression. Our code makes the same calls either way.
        extra_env["SDL_RENDER_DRIVER"] = "software"
        extra_env["SDL_FRAMEBUFFER_ACCELERATION"] = "0"
        wrapper = valgrind_command(valgrind_log) if args.valgrind else None
        game = run.start_game(run.make_workdir(), extra_env=extra_env, wrapper=wrapper)
        play(run, game, args.throws, args.valgrind or args.sanitized)
        if args.valgrind:
            check_valgrind(run, valgrind_log)
    except Exception:
        failed = True
        traceback.print_exc()
    finally:
        run.cleanup()
    outputs = harness.print_outputs(run, failed)
    failed = failed or any(harness.sanitizer_spoke(output) for output in outputs)
    for output in outputs:
        if args.sanitized and not failed:
            used = re.search(r"Suppressions used:\n(.*?)\n-{5}", output, re.S)
            print("FIGURE long_play: sanitizers reported nothing; LeakSanitizer suppressions "
                  f"used: {' '.join(used.group(1).split()) if used else 'none'}")
    print(f"long_play: {'FAILED' if failed else 'passed'}")
    if failed or args.keep:
        print(f"scratch folder kept: {root}")
    else:
        shutil.rmtree(root, ignore_errors=True)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()

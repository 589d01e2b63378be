#!/usr/bin/env python3
"""Takes the README's screenshot from a real run: the game in its own Xvfb,
2 held and released until a throw is won (at most a few throws), then the
window's 640 x 480 client area on the result screen written as a PNG.
Every screen it passes through is checked as the end-to-end tests check it.
"""

from __future__ import annotations

import argparse
import os
import shutil
import sys
import tempfile

import harness
import janken_screen as js
from test_game import SCREEN_TIMEOUT, hold_until_shown, start_ready, wait_for_screen


def main(run_class: type[harness.Run] = harness.Run) -> int:
    """`run_class` is the harness's Run or a subclass (one that runs the game
    another way)."""
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", required=True, help="the game executable")
    parser.add_argument("--assets", required=True,
                        help="the folder holding the game's 画像 and サウンド folders")
    parser.add_argument("--close-helper", required=True, help="the close_window executable")
    parser.add_argument("--out", required=True, help="the PNG file to write")
    parser.add_argument("--throws", type=int, default=8, choices=range(1, 10), metavar="1-9",
                        help="throws to try for a win before taking what there is (default 8)")
    args = parser.parse_args()
    config = harness.Config(os.path.abspath(args.binary), os.path.abspath(args.assets),
                            os.path.abspath(args.close_helper))

    root = tempfile.mkdtemp(prefix="janken-screenshot-")
    run = run_class(config, "screenshot", root)
    try:
        pictures = js.Pictures(config.assets)
        game = start_ready(run, run.make_workdir(), pictures)
        scores = [0, 0, 0]
        for throw in range(1, args.throws + 1):
            hold_until_shown(run, pictures, tuple(scores))
            run.key_up("2")
            run.wait_for("the result lines", lambda: js.has_result_lines(run.client()),
                         SCREEN_TIMEOUT, 0.05)
            # Score texts of one digit all have the same width, whatever they read.
            lines, shot = wait_for_screen(
                run, "a complete result screen",
                lambda s: js.read_result(run, s, pictures, tuple(scores)))
            outcome = lines[2]
            scores[outcome] += 1
            print(f"throw {throw}: {js.OUTCOME_NAMES[outcome]}", flush=True)
            if outcome == js.WIN or throw == args.throws:
                break
        os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
        shot.save_png(args.out)
        print(f"wrote {args.out} ({shot.width} x {shot.height}, "
              f"a {js.OUTCOME_NAMES[outcome]} after {throw} throw(s))")
        game.close_request()
        game.wait_exit(10)
        return 0
    except Exception as error:  # noqa: BLE001 - reported as a failed run
        print(f"screenshot: {error} (scratch folder kept: {root})", file=sys.stderr)
        root = None
        return 1
    finally:
        run.cleanup()
        if root:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

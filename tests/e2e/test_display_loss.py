#!/usr/bin/env python3
"""End-to-end tests of the display going away under the game: the X server is
killed (as when the user logs out) while the game is idle, while a clip plays
from memory, and while a streamed clip plays. Each time the game must end
without a crash: exit status 1, one line on stderr and one in Log.txt saying
that the display was lost. A crash here is a race with the audio thread, so
each test kills several X servers in a row (JANKEN_DISPLAY_LOSS_ROUNDS, 4 by
default; more to measure how often it fails).

Run one test:  test_display_loss.py TEST --binary janken --assets DIR --close-helper close_window
(CTest runs each as its own test, label "e2e".)
"""

from __future__ import annotations

import math
import os
import random
import signal
import struct
import time

import harness
from harness import Game, Run
from test_faults import CLIPS, start

ROUNDS = int(os.environ.get("JANKEN_DISPLAY_LOSS_ROUNDS", "4"))
EXIT_TIMEOUT = 10
SAID_ON_STDERR = "lost the connection to the display"
SAID_IN_LOG = "表示先との接続が切れました"


def write_tone(path: str, seconds: float, rate: int, bits: int) -> None:
    """A mono PCM WAVE file holding a 440 Hz tone (8 or 16 bits)."""
    frames = int(seconds * rate)
    if bits == 8:
        period = [128 + int(60 * math.sin(2 * math.pi * 440 * i / rate)) for i in range(rate)]
        data = bytes(period) * (frames // rate)
    else:
        period = [int(8000 * math.sin(2 * math.pi * 440 * i / rate)) for i in range(rate)]
        data = struct.pack(f"<{rate}h", *period) * (frames // rate)
    block = bits // 8
    fmt = struct.pack("<HHIIHH", 1, 1, rate, rate * block, block, bits)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def long_clips(run: Run, name: str, seconds: float, rate: int, bits: int) -> str:
    """A working directory whose nine clips are all one long tone."""
    workdir = run.make_workdir(name)
    tone = run.path("tone.wav")
    if not os.path.exists(tone):
        write_tone(tone, seconds, rate, bits)
    for clip in CLIPS:
        os.remove(os.path.join(workdir, clip))
        os.link(tone, os.path.join(workdir, clip))
    return workdir


def kill_display(run: Run) -> None:
    """Kills the X server at once (SIGKILL: no goodbye to its clients)."""
    server = run.xserver
    server.process.send_signal(signal.SIGKILL)
    server.process.wait()
    server.stop()
    run.xserver = None


def how_it_ended(game: Game) -> str:
    """"clean" when the game ended as it should after losing the display,
    otherwise what went wrong."""
    code = game.wait_exit(EXIT_TIMEOUT)
    output = game.output_lines()
    if code < 0:
        return f"killed by {signal.Signals(-code).name}"
    if code != 1:
        return f"exit status {code}"
    if not any(SAID_ON_STDERR in line for line in output):
        return "stderr silent"
    if not any(SAID_IN_LOG in line for line in game.log_lines()):
        return "Log.txt silent"
    return "clean"


def lose_display_in_rounds(run: Run, make_workdir, while_what: str, playing: bool) -> None:
    """Starts the game and kills its X server, ROUNDS times; every round must
    end cleanly. All rounds run, so the figure counts every outcome."""
    endings = []
    for round_number in range(1, ROUNDS + 1):
        game = start(run, make_workdir(f"work{round_number}"), label=f"round{round_number}")
        if playing:
            run.tap("2")
            run.wait_for("the clip", lambda: any(game.audio()), 10, 0.02)
            # Anywhere in the first half second of the clip: the race is with
            # whatever the audio thread is mixing at that moment.
            time.sleep(random.uniform(0, 0.5))
        kill_display(run)
        endings.append(how_it_ended(game))
    counts = {ending: endings.count(ending) for ending in sorted(set(endings))}
    run.figure(f"display lost while {while_what}, {ROUNDS} rounds: {counts}")
    run.check(endings == ["clean"] * ROUNDS,
              f"not every round ended cleanly (exit 1, said on stderr and in Log.txt): "
              f"{endings}")


def test_display_lost_while_idle(run: Run) -> None:
    """The X server dies while the game waits for a key."""
    lose_display_in_rounds(run, run.make_workdir, "idle", playing=False)


def test_display_lost_during_clip(run: Run) -> None:
    """The X server dies while a 20-second clip, decoded whole, plays."""
    lose_display_in_rounds(run, lambda name: long_clips(run, name, 20, 44100, 16), "a clip plays",
                           playing=True)


def test_display_lost_during_streamed_clip(run: Run) -> None:
    """The X server dies while a clip too long to decode whole (200 s of 8-bit
    samples) plays from its file."""
    lose_display_in_rounds(run, lambda name: long_clips(run, name, 200, 8000, 8),
                           "a streamed clip plays", playing=True)


TESTS = {name[len("test_"):]: f for name, f in globals().items() if name.startswith("test_")}

if __name__ == "__main__":
    harness.main(TESTS)

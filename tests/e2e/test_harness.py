#!/usr/bin/env python3
"""End-to-end test of the test harness itself: a start that hangs (as the
game's did when SDL forked while another thread held the allocator's lock,
the child never reaching its exec) is ended, children and all, and reported.

Run:  test_harness.py start_hang_is_ended --binary janken --assets DIR --close-helper close_window
(CTest runs it with label "e2e".)
"""

from __future__ import annotations

import os
import sys
import time

import harness
from harness import Run

# A stand-in for a game whose start hangs: it forks a child that never
# returns, writes both pids to a file and waits for the child for ever.
HANGING_START = """
import os, sys, time
child = os.fork()
if child == 0:
    while True:
        time.sleep(1)
with open(sys.argv[1], "w") as f:
    f.write(f"{os.getpid()} {child}")
os.waitpid(child, 0)
"""


def gone(pid: int) -> bool:
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def test_start_hang_is_ended(run: Run) -> None:
    """With no window and no finished start-up after the limit, the start and
    the child it forked are killed, and the output says so."""
    harness.START_HANG_SECONDS = 2
    script, pids = run.path("hang.py"), run.path("pids")
    with open(script, "w") as f:
        f.write(HANGING_START)
    stand_in = run.path("hanging-game")
    with open(stand_in, "w") as f:
        f.write(f"#!/bin/sh\nexec {sys.executable} {script} {pids}\n")
    os.chmod(stand_in, 0o755)
    game = run.start_game(run.make_workdir(assets=False), binary=stand_in)
    run.wait_for("both pids", lambda: os.path.exists(pids) and open(pids).read(), 10, 0.05)
    parent, child = map(int, open(pids).read().split())
    code = game.wait_exit(10)
    run.check(code == -9, f"the hung start ended with {code}, not SIGKILL")
    run.wait_for("the forked child to be gone", lambda: gone(child), 5, 0.05)
    print(f"hung start {parent} and its child {child} ended {time.monotonic() - game.started:.1f} s "
          "after the start")


TESTS = {name[len("test_"):]: f for name, f in globals().items() if name.startswith("test_")}

if __name__ == "__main__":
    harness.main(TESTS)

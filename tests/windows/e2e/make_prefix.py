#!/usr/bin/env python3
"""Makes the Wine prefix that every end-to-end test under Wine starts from a
copy of (see wine_harness.py). Making one takes about 15 s, so it is kept
between runs and made again only when Wine's version changes.

Run:  make_prefix.py TEMPLATE_DIR
"""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
import time

from wine_harness import WINE, WINESERVER, wine_environment

STAMP = ".janken-template"


def wine_version() -> str:
    try:
        return subprocess.run([WINE, "--version"], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, check=True,
                              timeout=60).stdout.decode().strip()
    except (OSError, subprocess.CalledProcessError) as error:
        sys.exit(f"make_prefix: cannot run {WINE} ({error}); scripts/install-deps installs Wine")


def make(template: str) -> None:
    version = wine_version()
    stamp = os.path.join(template, STAMP)
    if os.path.exists(stamp) and open(stamp).read() == version:
        print(f"{template}: made with {version}, kept")
        return
    started = time.monotonic()
    # Made beside the template and moved into place when complete, so that a
    # run that is cut short never leaves a half-made template behind.
    partial = template + ".partial"
    shutil.rmtree(partial, ignore_errors=True)
    # Wine links the prefix's Desktop, Documents and so on to folders in
    # HOME: give it one of the template's own, not the user's.
    home = template + ".home"
    os.makedirs(home, exist_ok=True)
    env = dict(wine_environment(partial), HOME=home)
    env.pop("DISPLAY", None)
    subprocess.run([WINE, "wineboot", "--init"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, timeout=300)
    # The registry reaches its files when the prefix's server ends.
    subprocess.run([WINESERVER, "-w"], env=env, check=True, timeout=300)
    if not os.path.isfile(os.path.join(partial, "system.reg")):
        sys.exit(f"wineboot made no prefix in {partial}")
    with open(os.path.join(partial, STAMP), "w") as f:
        f.write(version)
    shutil.rmtree(template, ignore_errors=True)
    os.rename(partial, template)
    print(f"{template}: made with {version} in {time.monotonic() - started:.1f} s")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: make_prefix.py TEMPLATE_DIR")
    make(os.path.abspath(sys.argv[1]))

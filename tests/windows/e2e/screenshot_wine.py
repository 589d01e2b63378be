#!/usr/bin/env python3
"""Takes the README's screenshot of the Windows build: the Linux build's
screenshot script (tests/e2e/screenshot.py, same options) playing janken.exe
under Wine, in a copy of the Wine prefix that JANKEN_WINE_TEMPLATE names
(the tests' template: build-windows/e2e-wine/template once they have run).
"""

from __future__ import annotations

import sys

import wine_harness

import screenshot  # noqa: E402  (on the path through wine_harness)

if __name__ == "__main__":
    sys.exit(screenshot.main(wine_harness.WineRun))

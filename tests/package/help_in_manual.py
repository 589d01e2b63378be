#!/usr/bin/env python3
"""Every option that janken-archive's help texts name is described in its
manual page: the help of the program and of each command it lists.

Usage: help_in_manual.py JANKEN_ARCHIVE MANUAL_PAGE
"""

import re
import subprocess
import sys

OPTION = re.compile(r"(?<![\w-])(--?[A-Za-z][A-Za-z0-9-]*)")


def help_text(tool, *args):
    run = subprocess.run([tool, *args, "--help"], capture_output=True, text=True, timeout=30)
    if run.returncode != 0:
        sys.exit(f"{tool} {' '.join(args)} --help exited {run.returncode}: {run.stderr}")
    return run.stdout


def options_in(text):
    """The options a help text lists: the words starting with - at the start of a line."""
    found = set()
    for line in text.splitlines():
        stripped = line.strip()
        if stripped.startswith("-"):
            found.update(OPTION.findall(stripped.split("  ")[0]))
    return found


def main():
    tool, manual_path = sys.argv[1], sys.argv[2]
    with open(manual_path, encoding="utf-8") as f:
        manual = f.read().replace("\\-", "-").replace("\\fB", "").replace("\\fR", "")
    top = help_text(tool)
    commands = re.findall(r"^  ([a-z]+) ", top.split("Commands:")[1], re.MULTILINE)
    missing = []
    for command in [None, *commands]:
        text = top if command is None else help_text(tool, command)
        for option in sorted(options_in(text)):
            if not re.search(r"(?<![\w-])" + re.escape(option) + r"(?![\w-])", manual):
                missing.append(f"{command or '(program)'}: {option}")
    if missing:
        print("options in --help but not in the manual page:\n  " + "\n  ".join(missing))
        return 1
    print(f"{len(commands)} commands; every option of their help is in the manual page")
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""Reads the target and the working folder of a Windows shortcut (.lnk).

A shortcut is a Shell Link file: a 76-byte header whose flags say which
parts follow, then the target as an item ID list, a LinkInfo block with the
target's local path, and counted strings (description, relative path,
working folder, arguments, icon), UTF-16 when the unicode flag is set.
Only what the installer test needs is read.
"""

from __future__ import annotations

import struct
from dataclasses import dataclass

HEADER_SIZE = 0x4C
LINK_CLSID = bytes.fromhex("0114020000000000c000000000000046")
HAS_ID_LIST, HAS_LINK_INFO, HAS_NAME, HAS_RELATIVE_PATH = 0x1, 0x2, 0x4, 0x8
HAS_WORKING_DIR, HAS_ARGUMENTS, HAS_ICON, IS_UNICODE = 0x10, 0x20, 0x40, 0x80
STRINGS = ((HAS_NAME, "description"), (HAS_RELATIVE_PATH, "relative_path"),
           (HAS_WORKING_DIR, "working_dir"), (HAS_ARGUMENTS, "arguments"),
           (HAS_ICON, "icon"))


@dataclass
class ShellLink:
    target: str = ""
    description: str = ""
    relative_path: str = ""
    working_dir: str = ""
    arguments: str = ""
    icon: str = ""


def _c_string(data: bytes, start: int, wide: bool) -> str:
    """A NUL-ended string; a narrow one is in the writer's ANSI code page,
    which the file does not name: read it as Latin-1."""
    if wide:
        end = start
        while data[end:end + 2] != b"\0\0":
            end += 2
        return data[start:end].decode("utf-16-le")
    return data[start:data.index(b"\0", start)].decode("latin-1")


def read_shell_link(path: str) -> ShellLink:
    """The parts of the shortcut at `path`; ValueError when it is none."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < HEADER_SIZE or struct.unpack_from("<I", data)[0] != HEADER_SIZE or \
            data[4:20] != LINK_CLSID:
        raise ValueError(f"{path} is not a shortcut")
    flags = struct.unpack_from("<I", data, 0x14)[0]
    link = ShellLink()
    at = HEADER_SIZE
    if flags & HAS_ID_LIST:
        at += 2 + struct.unpack_from("<H", data, at)[0]
    if flags & HAS_LINK_INFO:
        size, header_size, info_flags = struct.unpack_from("<III", data, at)
        if info_flags & 1:  # a local path
            base = struct.unpack_from("<I", data, at + 16)[0]
            if header_size >= 0x24:
                wide_base = struct.unpack_from("<I", data, at + 28)[0]
                link.target = _c_string(data, at + wide_base, True)
            else:
                link.target = _c_string(data, at + base, False)
        at += size
    for flag, name in STRINGS:
        if flags & flag:
            count = struct.unpack_from("<H", data, at)[0]
            at += 2
            width = 2 if flags & IS_UNICODE else 1
            raw = data[at:at + count * width]
            # Some writers count the string's NUL as well.
            setattr(link, name, raw.decode("utf-16-le" if width == 2 else "latin-1").rstrip("\0"))
            at += count * width
    return link

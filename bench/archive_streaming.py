#!/usr/bin/env python3
"""Memory and waiting of janken-archive's cat and mount on a file far larger
than its archive: about 4 GiB of zeros packed by the packer into about 2 MB.

  archive_streaming.py --tool build/tools/janken-archive [--scratch DIR]

Packs the archive once (about a minute; kept in the scratch folder for the
next run), then prints, each from a run of its own:
  cat | head -c 10   seconds until the first byte, and cat's peak RSS
  cat > /dev/null    seconds, peak RSS
  mount, read whole  seconds for the file's first open and for reading it
                     through, the mount's peak RSS
  mount, small file  seconds to read a 6-byte file while another thread
                     reads the far end of the large one (first open)
  mount, 12 handles  the mount's peak RSS with twelve handles open on a
                     256 MiB file of zeros, each read 64 MiB in turn
Peak RSS is GNU time's "Maximum resident set size".
"""

from __future__ import annotations

import argparse
import os
import re
import subprocess
import sys
import tempfile
import threading
import time

BIG = 4 * 1024**3 - 1024**2
MEDIUM = 256 * 1024**2


def pack(tool: str, scratch: str, name: str, size: int) -> str:
    archive = os.path.join(scratch, name + ".DXA")
    if os.path.exists(archive):
        return archive
    src = os.path.join(scratch, name)
    os.makedirs(src, exist_ok=True)
    with open(os.path.join(src, "zeros.bin"), "wb") as f:
        f.truncate(size)
    with open(os.path.join(src, "small.txt"), "wb") as f:
        f.write(b"hello\n")
    subprocess.run([tool, "pack", src, archive], check=True, stdout=subprocess.DEVNULL)
    return archive


def peak_kb(time_file: str) -> int:
    with open(time_file) as f:
        return int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", f.read()).group(1))


def timed(tool: str, scratch: str, args: list[str], **popen) -> tuple[subprocess.Popen, str]:
    time_file = os.path.join(scratch, "time.txt")
    process = subprocess.Popen(["/usr/bin/time", "-v", "-o", time_file, tool, *args], **popen)
    return process, time_file


def cat_first_byte(tool: str, scratch: str, archive: str) -> str:
    start = time.monotonic()
    process, time_file = timed(tool, scratch, ["cat", archive, "zeros.bin"],
                               stdout=subprocess.PIPE)
    first = process.stdout.read(10)
    waited = time.monotonic() - start
    process.stdout.close()  # the next write ends cat, as head does
    process.wait()
    assert first == b"\0" * 10
    return f"cat | head -c 10: first byte after {waited:.2f} s, peak RSS {peak_kb(time_file):,} KB"


def cat_whole(tool: str, scratch: str, archive: str) -> str:
    start = time.monotonic()
    process, time_file = timed(tool, scratch, ["cat", archive, "zeros.bin"],
                               stdout=subprocess.DEVNULL)
    process.wait()
    return (f"cat > /dev/null: {time.monotonic() - start:.2f} s, exit {process.returncode}, "
            f"peak RSS {peak_kb(time_file):,} KB")


class Mount:
    def __init__(self, tool: str, scratch: str, archive: str):
        self.dir = tempfile.mkdtemp(prefix="mnt-", dir=scratch)
        outside = os.stat(self.dir).st_dev
        self.process, self.time_file = timed(tool, scratch, ["mount", archive, self.dir],
                                             stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while os.stat(self.dir).st_dev == outside:
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise RuntimeError("the mount did not come up")
            time.sleep(0.01)

    def path(self, name: str) -> str:
        return os.path.join(self.dir, name)

    def end(self) -> int:
        subprocess.run(["fusermount3", "-u", self.dir], check=True)
        self.process.wait()
        os.rmdir(self.dir)
        return peak_kb(self.time_file)


def mount_whole(tool: str, scratch: str, archive: str) -> str:
    mount = Mount(tool, scratch, archive)
    start = time.monotonic()
    fd = os.open(mount.path("zeros.bin"), os.O_RDONLY)
    opened = time.monotonic() - start
    total = 0
    while chunk := os.read(fd, 1 << 20):
        total += len(chunk)
    os.close(fd)
    read = time.monotonic() - start - opened
    assert total == BIG
    return (f"mount, read whole: first open {opened:.2f} s, read {read:.2f} s, "
            f"peak RSS {mount.end():,} KB")


def mount_small(tool: str, scratch: str, archive: str) -> str:
    mount = Mount(tool, scratch, archive)
    done = []

    def far_end() -> None:
        fd = os.open(mount.path("zeros.bin"), os.O_RDONLY)
        os.pread(fd, 4096, BIG - 4096)
        os.close(fd)
        done.append(time.monotonic())

    thread = threading.Thread(target=far_end)
    began = time.monotonic()
    thread.start()
    time.sleep(0.5)
    start = time.monotonic()
    with open(mount.path("small.txt"), "rb") as f:
        assert f.read() == b"hello\n"
    small = time.monotonic() - start
    thread.join()
    peak = mount.end()
    return (f"mount, small file while the large one decodes: {small:.3f} s "
            f"(the large one took {done[0] - began:.2f} s), peak RSS {peak:,} KB")


def mount_handles(tool: str, scratch: str, archive: str) -> str:
    mount = Mount(tool, scratch, archive)
    fds = [os.open(mount.path("zeros.bin"), os.O_RDONLY) for _ in range(12)]
    start = time.monotonic()
    for offset in range(0, 64 << 20, 1 << 20):
        for fd in fds:
            assert os.pread(fd, 1 << 20, offset) == b"\0" * (1 << 20)
    taken = time.monotonic() - start
    for fd in fds:
        os.close(fd)
    return f"mount, 12 handles on 256 MiB: {taken:.2f} s, peak RSS {mount.end():,} KB"


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--scratch", default=os.path.join(tempfile.gettempdir(),
                                                          "janken-archive-streaming"))
    args = parser.parse_args()
    tool = os.path.abspath(args.tool)
    os.makedirs(args.scratch, exist_ok=True)
    big = pack(tool, args.scratch, "big", BIG)
    medium = pack(tool, args.scratch, "medium", MEDIUM)
    print(f"load average {os.getloadavg()[0]:.1f}; archives of {os.path.getsize(big):,} and "
          f"{os.path.getsize(medium):,} bytes", flush=True)
    for measure, archive in ((cat_first_byte, big), (cat_whole, big), (mount_whole, big),
                             (mount_small, big), (mount_handles, medium)):
        print(measure(tool, args.scratch, archive), flush=True)


if __name__ == "__main__":
    sys.exit(main())

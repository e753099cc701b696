#!/usr/bin/env python3
"""The start-up benchmark's allocation and present hook tells the driver's threads from the
program's: vosk-show runs its crowd scene under Xvfb with the hook preloaded, and once it has
presented frames every thread of the process is looked at. The driver's rasterizer threads and
the threads it starts from ours (its queue, which runs the submitted command buffers, carries the
program's name) must be listed as the driver's; the main thread, the renderer's named threads and
the thread that walks the display lists and records (unnamed, so the program's name) must not.

usage: check_driver_threads.py VOSK_SHOW HOOK"""
import mmap
import os
import random
import struct
import subprocess
import sys
import tempfile
import time

from show_harness import check, failures

TOOL, HOOK = sys.argv[1], sys.argv[2]
# The shared counts (alloc_counts.h): three 64-bit counts, the number of driver threads, their ids.
MAX_DRIVER_THREADS = 256

DRIVE = r"""
import mmap, os, struct, subprocess, sys, time
tool, hook, counts, out = sys.argv[1:5]
env = dict(os.environ, LD_PRELOAD=hook, ALLOC_COUNT_FILE=counts)
env.pop("VK_INSTANCE_LAYERS", None)
p = subprocess.Popen([tool, "--size", "640x360", "--scene", "crowd", "--frames", "100000000"], env=env,
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
with open(counts, "r+b") as f:
    m = mmap.mmap(f.fileno(), 4096)
deadline = time.time() + 120
while time.time() < deadline and p.poll() is None and struct.unpack_from("Q", m, 16)[0] < 5:
    time.sleep(0.1)
presents = struct.unpack_from("Q", m, 16)[0]
threads = []
for tid in os.listdir(f"/proc/{p.pid}/task"):
    try:
        threads.append((int(tid), open(f"/proc/{p.pid}/task/{tid}/comm").read().strip()))
    except OSError:
        pass
count = struct.unpack_from("I", m, 24)[0]
listed = struct.unpack_from(f"{min(count, 256)}i", m, 28)
p.kill()
p.wait()
with open(out, "w") as o:
    o.write(repr((p.pid, presents, count, list(listed), threads)))
"""

with tempfile.TemporaryDirectory() as work:
    counts = os.path.join(work, "counts")
    with open(counts, "wb") as f:
        f.write(b"\0" * 4096)
    drive = os.path.join(work, "drive.py")
    with open(drive, "w") as f:
        f.write(DRIVE)
    result = os.path.join(work, "result")
    env = dict(os.environ, HOME=work, SDL_AUDIODRIVER="dummy", XDG_RUNTIME_DIR=os.path.join(work, "run"))
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    subprocess.run(["xvfb-run", "-a", "-n", str(random.randint(300, 3000)), "-s", "-screen 0 640x360x24 -noreset",
                    sys.executable, drive, TOOL, HOOK, counts, result], env=env, timeout=300)
    pid, presents, count, listed, threads = eval(open(result).read())
    check(presents >= 5, f"the crowd scene presents frames under the hook ({presents})")
    driver = set(listed)
    names = dict(threads)
    check(count == len(listed) and 0 < count <= MAX_DRIVER_THREADS, f"the driver's threads are listed ({count})")
    rows = [
        # (which threads, listed as the driver's?)
        ("the driver's rasterizer threads", [t for t, n in threads if n.startswith("llvmpipe-")], True),
        ("the main thread", [pid], False),
        ("the renderer's named threads", [t for t, n in threads if n.startswith("Vosk ")], False),
    ]
    for what, tids, expected in rows:
        check(len(tids) > 0, f"{what}: present")
        wrong = [(t, names.get(t)) for t in tids if (t in driver) != expected]
        check(not wrong, f"{what}: {'listed' if expected else 'not listed'} as the driver's (wrong: {wrong})")
    # Threads with the program's own name: the driver's queue and job pools among them (started
    # from our threads), and ours (the display-list thread, say); both kinds must be there.
    named = [t for t, n in threads if n == "vosk-show" and t != pid]
    check(any(t in driver for t in named), "a thread with the program's name is the driver's (its queue)")
    check(any(t not in driver for t in named), "a thread with the program's name is ours (the display-list thread)")
    check(all(t in names for t in driver), "every listed thread is a thread of the process")

if failures:
    print(f"{len(failures)} failure(s)")
    sys.exit(1)
print("ok")

#!/usr/bin/env python3
"""Runs texpack-probe on packs made at test time and checks what it prints.

Usage: texpack_probe_check.py PROBE"""
import os
import subprocess
import sys
import tempfile

probe = sys.argv[1]
here = os.path.dirname(os.path.abspath(__file__))
with tempfile.TemporaryDirectory() as out:
    subprocess.run([sys.executable, os.path.join(here, "make_cache_packs.py"), out], check=True)
    packs = [os.path.join(out, "base"), os.path.join(out, "over"), os.path.join(out, "zipped.vsz")]
    run = subprocess.run([probe, *packs, "--hash", "a1", "--hash", "a2", "--hash", "a3", "--hash", "b1", "--hash", "c3",
                          "--hash", "dd"], stdout=subprocess.PIPE, text=True, timeout=120, check=True)
    expected = [
        "00000000000000a1 stall.png stall none 16x8 mips 1 texel 011000ff",     # stalled
        "00000000000000a2 preload.png preload half 8x8 mips 1 texel 020800ff",  # preloaded
        "00000000000000a3 dir/stream.png stream half 32x32 mips 1 texel 032000ff",  # streamed, full image
        "00000000000000b1 both.png stall half 24x12 mips 1 texel 051801ff",     # the later layer
        "00000000000000c3 big.png stall half 11x8 mips 1 texel 0d0b00ff",       # zip64 entry
        "00000000000000dd none",
    ]
    got = run.stdout.splitlines()
    if got != expected:
        sys.exit("unexpected output:\n" + run.stdout)
    stress = subprocess.run([probe, "--stress", "1", packs[0], "--hash", "a1"], stdout=subprocess.PIPE, text=True,
                            timeout=120, check=True)
    first = stress.stdout.splitlines()[0]
    if not first.startswith("stress: ") or first.split()[1] == "0":
        sys.exit("unexpected stress output:\n" + stress.stdout)
print("ok")

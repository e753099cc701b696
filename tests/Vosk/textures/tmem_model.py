#!/usr/bin/env python3
"""Independent model of the TMEM hash stream.

Reads cases (one JSON object per line: tmem file, fmt, siz, line, tmem, palette, width,
height, tlut, version, out) and writes, for each, the byte stream that is hashed to `out`.
The test hashes those files with `xxhsum -H3`."""
import json
import sys


def stream_for(c, tmem):
    fmt, siz, line, taddr, palette = c["fmt"], c["siz"], c["line"], c["tmem"], c["palette"]
    width, height, tlut, version = c["width"], c["height"], c["tlut"], c["version"]
    M = 0xFFFFFFFF
    rgba32 = fmt == 0 and siz == 3
    half_tlut = tlut != 0 and version >= 3
    span = 2048 if (rgba32 or half_tlut) else 4096
    mask = span - 1
    pixel_shift = 2 if rgba32 else siz
    row_bytes = ((width << pixel_shift) >> 1) & M
    if row_bytes == 0:
        row_bytes = 1
    stride = line * 8
    start = (taddr * 8) & mask
    out = bytearray()
    used = set()
    record = version >= 5 and tlut != 0

    def take(base, addr, n):
        for i in range(n):
            b = tmem[base | ((addr + i) % span)]
            out.append(b)
            if record:
                used.add(b)

    def run(addr, base, length, odd):
        if addr + length > span:
            take(base, addr, span - addr)
            length = min(addr, length - (span - addr))
            addr = 0
        if not odd or version < 4:
            take(base, addr, length)
            return
        whole = length & ~7
        take(base, addr, whole)
        r = length & 7
        a = addr + whole
        if r > 4:
            take(base, a, r - 4)
            take(base, a + 4, 4)
        elif r >= 1:
            take(base, a + 4, r)

    halves = [0, 2048] if rgba32 else [0]
    if version <= 1 or stride <= row_bytes:
        length = (stride * ((height - 1) & M) + row_bytes) & M
        for base in halves:
            run(start, base, length, False)
    else:
        for base in halves:
            for i in range(height):
                run((start + i * stride) & mask, base, row_bytes, i % 2 == 1)

    if tlut != 0:
        pbase = 2048 + (palette & 15) * 128 if siz == 0 else 2048
        if version < 5:
            n = 128 if siz == 0 else 2048
            out += tmem[pbase:pbase + n]
        else:
            if siz == 0:
                idx = set()
                for b in used:
                    idx.add(b >> 4)
                    idx.add(b & 15)
            else:
                idx = used
            for k in sorted(idx):
                out += tmem[pbase + 8 * k:pbase + 8 * k + 8]

    out += width.to_bytes(2, "little") + height.to_bytes(2, "little") + tlut.to_bytes(4, "little")
    out += line.to_bytes(2, "little") + bytes([siz, fmt])
    return bytes(out)


def main():
    for raw in sys.stdin:
        raw = raw.strip()
        if not raw:
            continue
        c = json.loads(raw)
        with open(c["tmem_file"], "rb") as f:
            tmem = f.read()
        with open(c["out"], "wb") as f:
            f.write(stream_for(c, tmem))


if __name__ == "__main__":
    main()

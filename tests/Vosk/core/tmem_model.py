#!/usr/bin/env python3
"""Reference model of the RDP's TMEM loads, used to check the renderer's replay.

usage: tmem_model.py IMAGE BASE OPS.json
IMAGE holds guest memory from physical address BASE in the console's byte order. OPS is a
list of loads {type: tile|block|tlut, fmt, siz, line, tmem, uls, ult, lrs, lrt,
image: {address, size, width}}. Prints the 4096 TMEM bytes in hex after the loads.
"""
import json
import sys


def main():
    image = open(sys.argv[1], "rb").read()
    base = int(sys.argv[2], 0)
    ops = json.load(open(sys.argv[3]))
    tmem = bytearray(4096)

    def byte(address):
        offset = address - base
        return image[offset] if 0 <= offset < len(image) else 0

    for op in ops:
        siz = op["siz"]
        split = op["fmt"] == 0 and siz == 3
        img = op["image"]
        stride = (img["width"] << img["size"]) >> 1
        uls, ult, lrs, lrt = op["uls"], op["ult"], op["lrs"], op["lrt"]
        if op["type"] == "block":
            src = img["address"] + ((uls << img["size"]) >> 1) + stride * ult
            words = ((lrs - uls) >> (4 - siz)) + 1
            mask = 0x7FF if split else 0xFFF
            p = (op["tmem"] * 8) & (mask & ~7)
            x = 0
            acc = 0
            for _ in range(words):
                write_word(tmem, p, x, [byte(src + i) for i in range(8)], split)
                acc += lrt
                while acc >= 2048:
                    p += op["line"] * 8
                    x ^= 4
                    acc -= 2048
                src += 8
                p = (p + (4 if split else 8)) & mask
            continue
        tlut = op["type"] == "tlut"
        start = img["address"] + (((uls // 4) << img["size"]) >> 1) + stride * (ult // 4)
        rows = lrt // 4 - ult // 4 + 1
        if tlut:
            count = lrs // 4 - uls // 4 + 1
            line_bytes = op["line"] * 32
        else:
            count = ((lrs // 4 - uls // 4) >> (4 - siz)) + 1
            line_bytes = op["line"] * 8
        row_bytes = count * (4 if split else 8)
        size = 2048 if split else 4096
        mask = size - 1
        a = op["tmem"] * 8
        x = 0
        if line_bytes and (row_bytes == line_bytes or (row_bytes < line_bytes and size % line_bytes == 0)):
            max_rows = (line_bytes + size - 1) // line_bytes
            if rows > max_rows:
                k = rows - max_rows
                a += k * line_bytes
                start += k * stride
                x = (k & 1) * 4
                rows = max_rows
        for _ in range(rows):
            p = a & (mask & ~7)
            src = start
            for _ in range(count):
                if tlut:
                    e0, e1 = byte(src), byte(src + 1)
                    if split:
                        for half in (0, 0x800):
                            for k, value in enumerate((e0, e1, e0, e1)):
                                tmem[(((p + k) ^ x) & 0x7FF) + half] = value
                        p = (p + 4) & 0x7FF
                    else:
                        for k in range(4):
                            tmem[((p + 2 * k) ^ x) & 0xFFF] = e0
                            tmem[((p + 2 * k + 1) ^ x) & 0xFFF] = e1
                        p = (p + 8) & 0xFFF
                    src += 2
                else:
                    write_word(tmem, p, x, [byte(src + i) for i in range(8)], split)
                    p = (p + (4 if split else 8)) & mask
                    src += 8
            a = (a + line_bytes) & mask
            start += stride
            x ^= 4
    print(tmem.hex())


def write_word(tmem, p, x, b, split):
    if not split:
        for i in range(8):
            tmem[((p + i) ^ x) & 0xFFF] = b[i]
        return
    # Two 32-bit texels R G B A: R G to the lower half, B A to the upper half.
    for i, (low, high) in enumerate(((b[0], b[2]), (b[1], b[3]), (b[4], b[6]), (b[5], b[7]))):
        at = ((p + i) ^ x) & 0x7FF
        tmem[at] = low
        tmem[at + 0x800] = high


if __name__ == "__main__":
    main()

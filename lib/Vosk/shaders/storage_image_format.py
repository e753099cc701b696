#!/usr/bin/env python3
"""Marks the storage images a SPIR-V module only writes as format Unknown.

HLSL storage images all get a fixed format from their element type (Rgba32f for float4), which
would tie each program to one image format. Images that are written but never read can take any
format of the right kind with the StorageImageWriteWithoutFormat capability, which this adds.
Usage: storage_image_format.py input.spv output.spv
"""
import struct
import sys

OP_CAPABILITY, OP_TYPE_IMAGE, OP_LOAD, OP_IMAGE_READ = 17, 25, 61, 98
CAPABILITY_WRITE_WITHOUT_FORMAT = 56


def main():
    data = open(sys.argv[1], "rb").read()
    words = list(struct.unpack("<%dI" % (len(data) // 4), data))
    header, pos = words[:5], 5
    instructions = []
    while pos < len(words):
        count = words[pos] >> 16
        if count == 0:
            sys.exit("storage_image_format: malformed instruction")
        instructions.append(words[pos:pos + count])
        pos += count

    load_types = {}
    read_images = set()
    for ins in instructions:
        op = ins[0] & 0xFFFF
        if op == OP_LOAD:
            load_types[ins[2]] = ins[1]
        elif op == OP_IMAGE_READ:
            read_images.add(ins[3])
    read_types = {load_types.get(image) for image in read_images}

    changed = False
    has_capability = False
    for ins in instructions:
        op = ins[0] & 0xFFFF
        if op == OP_CAPABILITY and ins[1] == CAPABILITY_WRITE_WITHOUT_FORMAT:
            has_capability = True
        if op == OP_TYPE_IMAGE and ins[7] == 2 and ins[8] != 0 and ins[1] not in read_types:
            ins[8] = 0
            changed = True
    if changed and not has_capability:
        instructions.insert(0, [(2 << 16) | OP_CAPABILITY, CAPABILITY_WRITE_WITHOUT_FORMAT])

    out = header + [w for ins in instructions for w in ins]
    with open(sys.argv[2], "wb") as f:
        f.write(struct.pack("<%dI" % len(out), *out))


if __name__ == "__main__":
    main()

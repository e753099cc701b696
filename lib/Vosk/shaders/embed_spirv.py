#!/usr/bin/env python3
"""Writes a SPIR-V module as a C++ byte array. Usage: embed_spirv.py input.spv output.h name"""
import sys

data = open(sys.argv[1], "rb").read()
name = sys.argv[3]
lines = ["// Generated from %s; do not edit." % sys.argv[1].rsplit("/", 1)[-1], "#pragma once", "#include <cstdint>",
         "alignas(4) static const uint8_t %s[%d] = {" % (name, len(data))]
for i in range(0, len(data), 16):
    lines.append("    " + ", ".join("0x%02x" % b for b in data[i:i + 16]) + ",")
lines.append("};")
open(sys.argv[2], "w").write("\n".join(lines) + "\n")

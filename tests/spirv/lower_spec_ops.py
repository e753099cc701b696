#!/usr/bin/env python3
"""Prepares a glslang-compiled module as a test ubershader.

glslang folds integer and boolean computations on specialization constants into global
OpSpecConstantOp instructions. The shipped ubershaders are compiled so that such computations
are ordinary instructions inside the entry point, where the specializer folds them. This moves
every OpSpecConstantOp into the start of the entry point's first block as the plain instruction
it stands for, then assembles and validates the result.

usage: lower_spec_ops.py SPIRV_DIS SPIRV_AS SPIRV_VAL INPUT.spv OUTPUT.spv
"""
import re
import subprocess
import sys


def main():
    dis, asm, val, source, target = sys.argv[1:6]
    text = subprocess.run([dis, "--raw-id", "--no-header", source], check=True, capture_output=True,
                          text=True).stdout
    lines = text.splitlines()

    entry = None
    for line in lines:
        m = re.match(r"\s*OpEntryPoint \w+ (%\d+)", line)
        if m:
            entry = m.group(1)
            break
    if entry is None:
        sys.exit("no entry point")

    lowered = []
    moved = set()
    kept = []
    for line in lines:
        m = re.match(r"\s*(%\d+) = OpSpecConstantOp (%\d+) (\w+)(.*)$", line)
        if m:
            result, type_id, op, rest = m.groups()
            lowered.append(f"{result} = Op{op} {type_id}{rest}")
            moved.add(result)
        else:
            kept.append(line)

    # Every use of a lowered id must lie inside the entry point.
    out = []
    function = None
    in_entry_block = False
    inserted = False
    for line in kept:
        m = re.match(r"\s*(%\d+) = OpFunction ", line)
        if m:
            function = m.group(1)
        ids = set(re.findall(r"%\d+", line.split("=", 1)[1] if "=" in line else line))
        if ids & moved and function != entry:
            sys.exit(f"lowered id used outside the entry point: {line.strip()}")
        if function == entry and not inserted:
            if re.match(r"\s*%\d+ = OpLabel", line):
                in_entry_block = True
                out.append(line)
                continue
            if in_entry_block and "OpVariable" not in line:
                out.extend(lowered)
                inserted = True
        if re.match(r"\s*OpFunctionEnd", line):
            function = None
        out.append(line)

    subprocess.run([asm, "--target-env", "vulkan1.1", "--preserve-numeric-ids", "-o", target, "-"],
                   input="\n".join(out) + "\n", check=True, text=True)
    subprocess.run([val, "--target-env", "vulkan1.1", target], check=True)


if __name__ == "__main__":
    main()

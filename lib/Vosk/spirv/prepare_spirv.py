#!/usr/bin/env python3
"""Prepares a glslang-compiled module for the SPIR-V specializer.

glslang folds integer and boolean computations on specialization constants into global
OpSpecConstantOp instructions, which the specializer refuses. This moves every OpSpecConstantOp
into the start of the entry point's first block as the plain instruction it stands for, where the
specializer folds it, then assembles and validates the result.

Options:
  --strip-debug   drops OpLine, OpNoLine, OpString and OpModuleProcessed
  --dual-source   the fragment output at location 1 becomes location 0, index 1 (the second
                  colour of target 0 for dual-source blending)

usage: prepare_spirv.py SPIRV_DIS SPIRV_AS SPIRV_VAL INPUT.spv OUTPUT.spv [options]
"""
import re
import subprocess
import sys

DEBUG_OPS = ("OpLine", "OpNoLine", "OpString", "OpModuleProcessed")


def lower_spec_ops(lines):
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
    if not lowered:
        return kept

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
    return out


def dual_source(lines):
    outputs = set()
    for line in lines:
        m = re.match(r"\s*(%\d+) = OpVariable %\d+ Output", line)
        if m:
            outputs.add(m.group(1))
    out = []
    patched = False
    for line in lines:
        m = re.match(r"(\s*)OpDecorate (%\d+) Location 1$", line)
        if m and m.group(2) in outputs:
            out.append(f"{m.group(1)}OpDecorate {m.group(2)} Location 0")
            out.append(f"{m.group(1)}OpDecorate {m.group(2)} Index 1")
            patched = True
        else:
            out.append(line)
    if not patched:
        sys.exit("no fragment output at location 1")
    return out


def main():
    dis, asm, val, source, target = sys.argv[1:6]
    options = set(sys.argv[6:])
    text = subprocess.run([dis, "--raw-id", "--no-header", source], check=True, capture_output=True,
                          text=True).stdout
    lines = text.splitlines()
    if "--strip-debug" in options:
        lines = [line for line in lines if line.split() and line.split()[0] not in DEBUG_OPS]
    lines = lower_spec_ops(lines)
    if "--dual-source" in options:
        lines = dual_source(lines)

    subprocess.run([asm, "--target-env", "vulkan1.1", "--preserve-numeric-ids", "-o", target, "-"],
                   input="\n".join(lines) + "\n", check=True, text=True)
    subprocess.run([val, "--target-env", "vulkan1.1", target], check=True)


if __name__ == "__main__":
    main()

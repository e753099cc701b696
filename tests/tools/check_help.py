#!/usr/bin/env python3
"""Every developer tool under tools/ answers --help and -h with the same text on standard output,
nothing on standard error and exit status 0; the text starts with its usage line and names every
flag the tool parses. An unknown flag still fails with status 2 and prints nothing on standard
output.

The flags a tool parses are read from its sources: the "--name" string literals of its C++ files,
or the names a Python tool hands to add_argument.

usage: check_help.py SOURCE_DIR NAME=PROGRAM...   (a PROGRAM ending in .py runs under this Python)"""
import re
import subprocess
import sys
from pathlib import Path

CPP_FLAG = re.compile(r'"(--[a-z][a-z0-9-]*)"')
PY_FLAG = re.compile(r'add_argument\(\s*"(--[a-z][a-z0-9-]*)"')

failures = []


def fail(tool, message):
    failures.append(f"{tool}: {message}")


def parsed_flags(folder):
    flags = set()
    for path in sorted(folder.iterdir()):
        if path.suffix in (".cpp", ".h"):
            flags.update(CPP_FLAG.findall(path.read_text()))
        elif path.suffix == ".py":
            text = path.read_text()
            flags.update(PY_FLAG.findall(text))
            if "argparse.ArgumentParser(" in text and "add_help=False" not in text:
                flags.add("--help")  # argparse's own
    return flags


def run(program, *args):
    command = [sys.executable, program] if program.endswith(".py") else [program]
    return subprocess.run(command + list(args), capture_output=True, text=True, timeout=30)


def check_tool(tool, program, folder):
    helps = {}
    for flag in ("--help", "-h"):
        answer = run(program, flag)
        if answer.returncode != 0:
            fail(tool, f"{flag} exits with {answer.returncode}")
        if answer.stderr:
            fail(tool, f"{flag} writes to standard error: {answer.stderr.strip()[:200]}")
        helps[flag] = answer.stdout
    text = helps["--help"]
    if helps["-h"] != text:
        fail(tool, "-h and --help print different texts")
    if not text.startswith("usage: "):
        fail(tool, f"the help does not start with its usage line: {text[:80]!r}")
    flags = parsed_flags(folder)
    if "--help" not in flags:
        fail(tool, f"no \"--help\" found among the flags of the sources in {folder}")
    for flag in sorted(flags):
        if not re.search(re.escape(flag) + r"(?![a-z0-9-])", text):
            fail(tool, f"the help does not name {flag}")
    unknown = run(program, "--no-such-flag")
    if unknown.returncode != 2:
        fail(tool, f"an unknown flag exits with {unknown.returncode}, not 2")
    if unknown.stdout:
        fail(tool, f"an unknown flag prints on standard output: {unknown.stdout.strip()[:200]}")
    return len(flags)


source = Path(sys.argv[1])
rows = dict(arg.split("=", 1) for arg in sys.argv[2:])
tool_folders = {p.name for p in (source / "tools").iterdir() if p.is_dir()}
for missing in sorted(tool_folders - rows.keys()):
    fail(missing, "has a folder under tools/ but no row in this test")
for tool, program in sorted(rows.items()):
    count = check_tool(tool, program, source / "tools" / tool)
    print(f"{tool}: {count} flags checked")

for line in failures:
    print("FAIL " + line)
sys.exit(1 if failures else 0)

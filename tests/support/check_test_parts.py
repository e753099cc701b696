#!/usr/bin/env python3
"""Checks that a test program shared by several CTest tests runs each of its tests in exactly one
of them: every test the program lists must match exactly one part's GoogleTest filter.

    check_test_parts.py PROGRAM FILTER...
"""
import fnmatch
import subprocess
import sys


def listed_tests(program):
    out = subprocess.run([program, "--gtest_list_tests"], capture_output=True, text=True, timeout=120)
    if out.returncode != 0:
        sys.exit(f"{program} --gtest_list_tests failed ({out.returncode}):\n{out.stdout}{out.stderr}")
    tests, suite = [], None
    for line in out.stdout.splitlines():
        if not line.strip():
            continue
        name = line.split("#")[0].strip()
        if not line.startswith(" "):
            suite = name
        elif suite:
            tests.append(suite + name)
    return tests


def matches(name, gtest_filter):
    # GoogleTest's filter: patterns separated by ':', '*' and '?' as wildcards (no negative part
    # is used by the parts).
    return any(fnmatch.fnmatchcase(name, pattern) for pattern in gtest_filter.split(":"))


def main():
    program, filters = sys.argv[1], sys.argv[2:]
    tests = listed_tests(program)
    bad = []
    for name in tests:
        parts = [i for i, f in enumerate(filters) if matches(name, f)]
        if len(parts) != 1:
            bad.append(f"{name}: in {len(parts)} parts")
    if not tests:
        bad.append("the program lists no test")
    for line in bad:
        print(line)
    print(f"{len(tests)} tests in {len(filters)} parts, {len(bad)} not in exactly one")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())

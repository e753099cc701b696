#!/usr/bin/env python3
"""Writes one zip package from a JSON description, for packages the `zip` tool cannot make.

Usage: make_package.py SPEC_FILE
SPEC_FILE holds: {"out": path, "cut_directory": false,
       "entries": [{"name": str, "text": str, "repeat": 1, "method": 0|8|93,
                    "usize": declared size, "crc": declared crc, "local_sig": local header signature,
                    "payload": the stored bytes in place of the compressed text}]}
"""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fixtures"))
from zip_writer import Entry, write_zip  # noqa: E402

with open(sys.argv[1]) as f:
    spec = json.load(f)
entries = []
for e in spec["entries"]:
    data = e.get("text", "").encode() * e.get("repeat", 1)
    overrides = {k: e[k] for k in ("usize", "crc", "local_sig") if k in e}
    payload = e["payload"].encode() if "payload" in e else None
    entries.append(Entry(e["name"], data, e.get("method", 8), payload=payload, **overrides))
data = write_zip(spec["out"], entries)
if spec.get("cut_directory"):
    # Keep the end record but drop the tail of the central directory.
    with open(spec["out"], "wb") as f:
        f.write(data[: len(data) - 22 - 30] + data[-22:])

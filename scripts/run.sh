#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds the program and its assets (nothing else: no tests, no
# benchmarks) and runs it. Arguments go to the program.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZEPHRO_BUILD_DIR:-$here/build}"
echo "run: checking the packages the program needs" >&2
bash "$here/scripts/setup.sh"
echo "run: building the program and its assets in $build (the first build takes a while)" >&2
ZEPHRO_BUILD_TARGETS="vareth-wilds zephro_assets" bash "$here/scripts/build.sh"
echo "run: starting $build/src/main/vareth-wilds" >&2
exec "$build/src/main/vareth-wilds" "$@"

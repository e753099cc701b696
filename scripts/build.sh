#!/usr/bin/env bash
# Configures and builds into build/ (or $ZEPHRO_BUILD_DIR). Extra arguments go to cmake.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZEPHRO_BUILD_DIR:-$here/build}"
type="${ZEPHRO_BUILD_TYPE:-RelWithDebInfo}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"

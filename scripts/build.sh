#!/usr/bin/env bash
# Configures and builds into build/ (or $ZEPHRO_BUILD_DIR). Extra arguments go to cmake.
# $ZEPHRO_BUILD_TARGETS (space-separated) builds only those targets; $ZEPHRO_JOBS sets the
# number of parallel jobs (default: one per processor).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZEPHRO_BUILD_DIR:-$here/build}"
type="${ZEPHRO_BUILD_TYPE:-RelWithDebInfo}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
# Split on blanks only: a name is never matched against the files of the working folder.
read -r -a names <<<"${ZEPHRO_BUILD_TARGETS:-}"
targets=()
for target in "${names[@]}"; do
  targets+=(--target "$target")
done
cmake --build "$build" -j "${ZEPHRO_JOBS:-$(nproc)}" "${targets[@]}"

#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds the program and runs it. Arguments go to the program.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh"
exec "${ZEPHRO_BUILD_DIR:-$here/build}/src/main/vareth-wilds" "$@"

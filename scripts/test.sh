#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds everything and runs every test, then every fuzz target for
# a short fixed budget (scripts/fuzz.sh, ZEPHRO_FUZZ_SECONDS each, default 15).
# Then the headless end-to-end test in an ASan and a TSan build (scripts/sanitize_e2e.sh).
# Extra arguments go to ctest (for example: -L runtime) and skip the fuzz and sanitizer runs, as
# do ZEPHRO_SKIP_FUZZ=1 and ZEPHRO_SKIP_SANITIZE=1.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh"
build="${ZEPHRO_BUILD_DIR:-$here/build}"

export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d /tmp/zephro-xdg.XXXXXX)}"
chmod 0700 "$XDG_RUNTIME_DIR"
export SDL_AUDIODRIVER=dummy
export VK_INSTANCE_LAYERS="${VK_INSTANCE_LAYERS:-VK_LAYER_KHRONOS_validation}"

status=0
# One X server for every test; -noreset keeps it up between clients (by default it resets when
# its last client leaves, and a test connecting during that reset finds no display).
(cd "$build" && xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
  ctest --output-on-failure --timeout 600 -j "$(nproc)" "$@") || status=$?
if [ $# -eq 0 ] && [ -z "${ZEPHRO_SKIP_FUZZ:-}" ]; then
  bash "$here/scripts/fuzz.sh" "${ZEPHRO_FUZZ_SECONDS:-15}" || status=1
fi
# The headless end-to-end run again under AddressSanitizer+UBSan and under ThreadSanitizer.
if [ $# -eq 0 ] && [ -z "${ZEPHRO_SKIP_SANITIZE:-}" ]; then
  bash "$here/scripts/sanitize_e2e.sh" || status=1
fi
exit "$status"

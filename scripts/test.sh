#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds the tests (build/, no benchmarks) and runs every one, then
# every fuzz target for a short fixed budget (scripts/fuzz.sh, ZEPHRO_FUZZ_SECONDS each, default
# 15), then the headless end-to-end test under ASan+UBSan (in the fuzz build) and under TSan
# (scripts/sanitize_e2e.sh). Ends with a table of each step's wall and CPU seconds.
# Extra arguments go to ctest (for example: -L runtime) and skip the fuzz and sanitizer runs, as
# do ZEPHRO_SKIP_FUZZ=1 and ZEPHRO_SKIP_SANITIZE=1.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$here/scripts/common.sh"
ZEPHRO_STEP_TIMES="$(mktemp /tmp/zephro-steps.XXXXXX)"
export ZEPHRO_STEP_TIMES
trap 'print_step_times; rm -f "$ZEPHRO_STEP_TIMES"' EXIT

# The build's generators and the tests run Debian's python3 (setup.sh installs it with the
# modules they use): a version manager's shim found first on PATH costs many times the
# interpreter's own start-up in CPU, and they make hundreds of calls.
if [ "$(command -v python3 || true)" != /usr/bin/python3 ]; then
  export PATH="/usr/bin:$PATH"
fi

step setup bash "$here/scripts/setup.sh"
mapfile -t flags < <(throwaway_build_flags)
step build bash "$here/scripts/build.sh" -DZEPHRO_BUILD_BENCHMARKS=OFF -DZEPHRO_TEST_CODE_OPTIMIZATION=-O0 -DZEPHRO_TEST_PCH=ON "${flags[@]}"
build="${ZEPHRO_BUILD_DIR:-$here/build}"

export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d /tmp/zephro-xdg.XXXXXX)}"
chmod 0700 "$XDG_RUNTIME_DIR"
export SDL_AUDIODRIVER=dummy
export VK_INSTANCE_LAYERS="${VK_INSTANCE_LAYERS:-VK_LAYER_KHRONOS_validation}"
# One rasteriser thread for each software-driver device: ctest runs a test on every core, and
# each driver instance would otherwise start a thread per core (a third of ctest's CPU time went
# to those threads waiting on each other on 13 cores; each test's pictures are the same).
export LP_NUM_THREADS="${LP_NUM_THREADS:-1}"
# For the same reason the programs the tests start size their worker pools (shader compiles,
# texture streams) for two hardware threads, not for every core of the machine.
export ZEPHRO_THREADS="${ZEPHRO_THREADS:-2}"

# One X server for every test; -noreset keeps it up between clients (by default it resets when
# its last client leaves, and a test connecting during that reset finds no display). Arguments
# that select no test (a mistyped label) fail the step.
run_ctest() {
  (cd "$build" && xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
    ctest --output-on-failure --no-tests=error --timeout 600 -j "$(nproc)" "$@")
}
status=0
step ctest run_ctest "$@" || status=$?
# The fuzz build, which the ASan run shares, unoptimised (see configure_fuzz_build).
export ZEPHRO_FUZZ_OPTIMIZATION="${ZEPHRO_FUZZ_OPTIMIZATION:--O0}"
if [ $# -eq 0 ] && [ -z "${ZEPHRO_SKIP_FUZZ:-}" ]; then
  bash "$here/scripts/fuzz.sh" "${ZEPHRO_FUZZ_SECONDS:-15}" || status=1
fi
# The headless end-to-end run again under AddressSanitizer+UBSan and under ThreadSanitizer.
if [ $# -eq 0 ] && [ -z "${ZEPHRO_SKIP_SANITIZE:-}" ]; then
  bash "$here/scripts/sanitize_e2e.sh" || status=1
fi
exit "$status"

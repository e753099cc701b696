#!/usr/bin/env bash
# Runs the headless end-to-end test (the synthetic program through the whole runtime, the
# translator and the mod system) in an AddressSanitizer+UBSan build and in a ThreadSanitizer
# build. The ASan+UBSan build is the fuzz build (clang, build-fuzz/ or $ZEPHRO_FUZZ_BUILD_DIR,
# shared with scripts/fuzz.sh); the TSan build is build-tsan/ (or
# $ZEPHRO_SANITIZE_BUILD_PREFIX-tsan), clang at -O0 (a third less compile time than GCC at -O1;
# the program's pthread_create hands new threads to the sanitizer runtime clang links in).
# Only the end-to-end host and what it links are built, without the real renderer (E2E_SCREEN=OFF):
# the headless test does not use it.
#
#   scripts/sanitize_e2e.sh [address|thread]...      default: both
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$here/scripts/common.sh"
prefix="${ZEPHRO_SANITIZE_BUILD_PREFIX:-$here/build}"
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(address thread)

configure_tsan_build() {
  local flags
  mapfile -t flags < <(throwaway_build_flags -O0)
  CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEPHRO_SANITIZE=thread \
    -DZEPHRO_BUILD_BENCHMARKS=OFF -DE2E_SCREEN=OFF "${flags[@]}" >/dev/null
}

# A build without the test fails the run (ctest alone finds nothing and succeeds).
run_e2e() {
  (cd "$build" && ctest --output-on-failure --no-tests=error --timeout 600 -R '^app_end_to_end_headless$')
}

status=0
for kind in "${kinds[@]}"; do
  case "$kind" in
    address) build="$fuzz_build" name=ASan configure=configure_fuzz_build ;;
    thread) build="$prefix-tsan" name=TSan configure=configure_tsan_build ;;
    *) echo "unknown sanitizer: $kind" >&2; exit 2 ;;
  esac
  start=$(date +%s)
  "$configure"
  step "e2e $name build" cmake --build "$build" --target e2e_host -j "$(nproc)"
  built=$(date +%s)
  step "e2e $name run" run_e2e || status=1
  echo "end-to-end under $kind: build $((built - start)) s, test $(($(date +%s) - built)) s"
done
exit "$status"

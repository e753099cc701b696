#!/usr/bin/env bash
# Runs the headless end-to-end test (the synthetic program through the whole runtime, the
# translator and the mod system) in an AddressSanitizer+UBSan build and in a ThreadSanitizer
# build (build-asan/ and build-tsan/, or $ZEPHRO_SANITIZE_BUILD_PREFIX-{asan,tsan}). Only the
# end-to-end host and what it links are built.
#
#   scripts/sanitize_e2e.sh [address|thread]...      default: both
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
prefix="${ZEPHRO_SANITIZE_BUILD_PREFIX:-$here/build}"
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(address thread)

status=0
for kind in "${kinds[@]}"; do
  case "$kind" in
    address) build="$prefix-asan" ;;
    thread) build="$prefix-tsan" ;;
    *) echo "unknown sanitizer: $kind" >&2; exit 2 ;;
  esac
  start=$(date +%s)
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEPHRO_SANITIZE="$kind" \
    -DZEPHRO_BUILD_BENCHMARKS=OFF >/dev/null
  cmake --build "$build" --target e2e_host -j "$(nproc)"
  built=$(date +%s)
  (cd "$build" && ctest --output-on-failure --timeout 600 -R '^app_end_to_end_headless$') || status=1
  echo "end-to-end under $kind: build $((built - start)) s, test $(($(date +%s) - built)) s"
done
exit "$status"

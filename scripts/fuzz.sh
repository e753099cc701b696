#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer under ASan+UBSan (build-fuzz/, or
# $ZEPHRO_FUZZ_BUILD_DIR), makes their seeds and runs every target (or the ones named) for
# SECONDS each, two at a time, on its seeds plus what earlier runs found.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]      default: 15 seconds, every target
#
# Fails when any target reports a crash, a sanitizer finding, a leak, a timeout (10 s on one
# input) or memory above 2 GiB; the input that did it is kept in build-fuzz/fuzz/findings/.
# Found inputs accumulate in build-fuzz/fuzz/corpus/<target>/, so longer runs go deeper.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$here/scripts/common.sh"
build="$fuzz_build"
seconds="${1:-15}"
shift || true

configure_fuzz_build
step "fuzz build" cmake --build "$build" --target fuzzers -j "$(nproc)"

work="$build/fuzz"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for program in "$work"/*_fuzzer; do targets+=("$(basename "$program")"); done
fi

# Seeds are remade when the seed script or the fixture scripts change.
make_seeds() {
  local stamp="$work/seeds/.made"
  if [ ! -f "$stamp" ] || [ -n "$(find "$here/fuzz/make_seeds.py" "$here/tests/zip" "$here/tests/fixtures" "$here/tests/rml/browser_test.cpp" \
        "$here/tests/Vosk/texture_cache/make_cache_packs.py" "$here/tools/mod_symbols" -newer "$stamp" -print -quit)" ]; then
    rm -rf "$work/seeds"
    python3 "$here/fuzz/make_seeds.py" "$work/seeds"
    touch "$stamp"
  fi
  mkdir -p "$work/findings" "$work/logs"
}

run_one() {
  local target="$1" seconds="$2" here="$3" work="$4"
  local corpus="$work/corpus/$target" seeds="$work/seeds/$target" log="$work/logs/$target.log"
  local dict=()
  mkdir -p "$corpus" "$seeds"
  [ -f "$here/fuzz/dicts/$target.dict" ] && dict=(-dict="$here/fuzz/dicts/$target.dict")
  local status=0
  (cd "$work" && ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1" \
    LSAN_OPTIONS="suppressions=$here/cmake/sanitizers/lsan.supp" \
    "./$target" "${dict[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$work/findings/$target-" \
    "$corpus" "$seeds") >"$log" 2>&1 || status=$?
  local runs time
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  time="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)"
  if [ "$status" -eq 0 ]; then
    printf '%-26s %10s runs %8s exec/s  ok\n' "$target" "${runs:-?}" "${time:-?}"
  else
    printf '%-26s %10s runs %8s exec/s  FAILED (exit %s, see %s)\n' "$target" "${runs:-?}" "${time:-?}" "$status" "$log"
    grep -m 3 -E "ERROR: |runtime error|SUMMARY" "$log" | sed 's/^/    /' || true
    return 1
  fi
}
export -f run_one

run_all() {
  make_seeds
  printf '%s\n' "${targets[@]}" |
    xargs -P 2 -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$here" "$work"
}

echo "fuzz: ${#targets[@]} target(s), ${seconds} s each"
step "fuzz run" run_all

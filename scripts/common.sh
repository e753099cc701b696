# Sourced by the scripts: how they configure their builds. Expects $here (the source folder).

# Builds made to run their tests and be thrown away (the test command's, the fuzz and sanitizer
# builds) link with lld and carry line tables and function names only (-g1): what sanitizer
# reports, gdb's backtraces and the crash report's frames need, at a fraction of full debug
# information's size. Prints one cmake argument a line.
throwaway_build_flags() {
  local kind
  for kind in C CXX; do
    echo "-DCMAKE_${kind}_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
  done
  for kind in EXE SHARED MODULE; do
    echo "-DCMAKE_${kind}_LINKER_FLAGS=-fuse-ld=lld"
  done
}

# The fuzz build (build-fuzz/, or $ZEPHRO_FUZZ_BUILD_DIR): clang, libFuzzer's coverage and
# ASan+UBSan on every library. The end-to-end host's AddressSanitizer run is built there too.
fuzz_build="${ZEPHRO_FUZZ_BUILD_DIR:-$here/build-fuzz}"
configure_fuzz_build() {
  local flags
  mapfile -t flags < <(throwaway_build_flags)
  CC=clang CXX=clang++ cmake -S "$here" -B "$fuzz_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZEPHRO_BUILD_FUZZERS=ON -DZEPHRO_BUILD_BENCHMARKS=OFF "${flags[@]}" >/dev/null
}

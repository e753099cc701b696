# Sourced by the scripts: how they configure their builds, and the step timing that
# scripts/test.sh prints at its end. Expects $here (the source folder).

# Builds made to run their tests and be thrown away (the test command's, the fuzz and sanitizer
# builds) link with lld and carry line tables and function names only (-g1): what sanitizer
# reports, gdb's backtraces and the crash report's frames need, at a fraction of full debug
# information's size. They are unity builds: all of a target's files are compiled as one
# translation unit, so the headers they share are read once and the inline functions they use
# are compiled once (a few files and targets opt out where their names would meet). The TSan
# build is unoptimised (scripts/sanitize_e2e.sh), the fuzz build as configure_fuzz_build says;
# the test build at -O2, as the program is built (scripts/test.sh compiles the tests' own code at
# -O0).
# Prints one cmake argument a line. Usage: throwaway_build_flags [-O0|-O1|-O2]
throwaway_build_flags() {
  local kind level="${1:--O2}"
  echo "-DCMAKE_UNITY_BUILD=ON"
  echo "-DCMAKE_UNITY_BUILD_BATCH_SIZE=0"
  for kind in C CXX; do
    echo "-DCMAKE_${kind}_FLAGS_RELWITHDEBINFO=$level -g1 -DNDEBUG"
  done
  for kind in EXE SHARED MODULE; do
    echo "-DCMAKE_${kind}_LINKER_FLAGS=-fuse-ld=lld"
  done
}

# The fuzz build (build-fuzz/, or $ZEPHRO_FUZZ_BUILD_DIR): clang, libFuzzer's coverage and
# ASan+UBSan on every library. The end-to-end host's AddressSanitizer run is built there too,
# headless only (E2E_SCREEN=OFF: without the real renderer, which that run does not use).
# Optimised at $ZEPHRO_FUZZ_OPTIMIZATION (default -O1). The test command asks for -O0: with the
# sanitizers clang compiles that in half the time, and its fuzz step is short (the targets run
# 4 to 10 times fewer inputs a second than at -O1, which long runs want).
fuzz_build="${ZEPHRO_FUZZ_BUILD_DIR:-$here/build-fuzz}"
configure_fuzz_build() {
  local flags
  mapfile -t flags < <(throwaway_build_flags "${ZEPHRO_FUZZ_OPTIMIZATION:--O1}")
  CC=clang CXX=clang++ cmake -S "$here" -B "$fuzz_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZEPHRO_BUILD_FUZZERS=ON -DZEPHRO_BUILD_BENCHMARKS=OFF -DE2E_SCREEN=OFF "${flags[@]}" >/dev/null
}

# step NAME COMMAND...: runs the command and, when $ZEPHRO_STEP_TIMES names a file, adds a line
# "NAME<tab>wall seconds<tab>CPU seconds" to it (CPU: user + system time of everything the
# command ran). Returns the command's status. Call it from the script's own shell, not a subshell.
step() {
  local name="$1"
  shift
  local start cpu_before status=0
  start="$EPOCHREALTIME"
  read_children_cpu
  cpu_before="$children_cpu"
  "$@" || status=$?
  if [ -n "${ZEPHRO_STEP_TIMES:-}" ]; then
    read_children_cpu
    awk -v name="$name" -v wall="$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }')" \
      -v cpu="$(awk -v a="$cpu_before" -v b="$children_cpu" 'BEGIN { print b - a }')" \
      'BEGIN { printf "%s\t%.0f\t%.0f\n", name, wall, cpu }' >>"$ZEPHRO_STEP_TIMES"
  fi
  return "$status"
}

# Sets $children_cpu to the user + system seconds of this shell's finished children: the second
# line of `times`, which runs in this shell itself (in a command substitution it would time the
# substitution's own subshell).
read_children_cpu() {
  local file
  file="$(mktemp)"
  times >"$file"
  children_cpu="$(awk 'NR == 2 {
    for (i = 1; i <= 2; i++) { split($i, t, "m"); total += t[1] * 60 + substr(t[2], 1, length(t[2]) - 1) }
    printf "%.2f", total
  }' "$file")"
  rm -f "$file"
}

# Prints the table of the steps in $ZEPHRO_STEP_TIMES with their sum.
print_step_times() {
  [ -s "${ZEPHRO_STEP_TIMES:-}" ] || return 0
  awk -F '\t' '
    BEGIN { printf "\n%-22s %8s %8s\n", "step", "wall s", "CPU s" }
    { printf "%-22s %8d %8d\n", $1, $2, $3; wall += $2; cpu += $3 }
    END { printf "%-22s %8d %8d  (%.1f CPU-minutes)\n", "total", wall, cpu, cpu / 60 }' "$ZEPHRO_STEP_TIMES"
}

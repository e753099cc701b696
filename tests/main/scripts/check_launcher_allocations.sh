#!/usr/bin/env bash
# After warm-up the program's frames at the launcher allocate nothing in the program's own code:
# the program runs under its own X server (1280 x 720) with the allocation and present hook
# preloaded (the start-up benchmark's); once it has presented WARM frames, the allocations
# called from its executable over the next FRAMES presented frames must stay under one every
# two frames, so that anything that allocates every frame (or every other) fails. What is left
# on a loaded machine is the Gfx Thread's action queue growing by a block when that thread falls
# behind the video interrupts (a block of 32 actions now and then).
# The allocations of the whole process a frame (the driver's, X11's, SDL's too) are printed.
# The validation layer stays off: its messages build strings with the C++ library's code that
# the executable exports, which the hook would count as the program's.
#
#   check_launcher_allocations.sh PROGRAM HOOK [WARM [FRAMES]]
set -euo pipefail
program="$1" hook="$2" warm="${3:-120}" frames="${4:-240}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/program_under_x.sh"
program_in_place "$program"
unset VK_INSTANCE_LAYERS

cat > "$work/drive.sh" <<'DRIVE'
set -u
work="$1" here="$2" program_path="$3" hook="$4" warm="$5" frames="$6"
source "$here/program_under_x.sh"
# The hook's counters: (from the executable, elsewhere, presents), 64-bit each.
counts="$work/counts"
head -c 4096 /dev/zero > "$counts"
read_counts() { od -An -t u8 -N 24 "$counts" | tr -s ' ' | sed 's/^ //'; }
cd "$work/elsewhere"
ALLOC_COUNT_FILE="$counts" LD_PRELOAD="$hook" "$program_path" --window 1280x720 >"$work/out.txt" 2>"$work/err.txt" &
pid=$!
id=$(program_window_id)
[ -n "$id" ] || { echo "no window"; kill -TERM $pid; exit 1; }
# Waits (up to 120 s) until the program has presented N frames; prints the counts then.
counts_at() {
    local n="$1" c
    for i in $(seq 1 1200); do
        c=$(read_counts)
        [ "$(echo "$c" | cut -d' ' -f3)" -ge "$n" ] && { echo "$c"; return 0; }
        sleep 0.1
    done
    echo "$c"; return 1
}
if before=$(counts_at "$warm") && after=$(counts_at "$(( $(echo "$before" | cut -d' ' -f3) + frames ))"); then
    set -- $before; p0=$1 e0=$2 f0=$3
    set -- $after; p1=$1 e1=$2 f1=$3
    echo "frames=$((f1 - f0)) program=$((p1 - p0)) all=$((p1 - p0 + e1 - e0))"
else
    echo "the program did not present $warm + $frames frames"
fi
/usr/bin/python3 "$here/close_window.py" "$id"
wait_for_exit $pid "the window was closed"
DRIVE
xvfb-run -a -s "-screen 0 1280x720x24 -noreset" bash "$work/drive.sh" "$work" "$here" "$program_path" "$hook" "$warm" \
    "$frames" | tee "$work/report.txt"
failed=""
line=$(grep "^frames=" "$work/report.txt" || true)
if [ -z "$line" ]; then
    failed=1
else
    eval "$(echo "$line" | tr ' ' '\n' | sed 's/^/r_/')"
    echo "allocations a frame: whole process $(( r_all / r_frames )), the program's own code $r_program in $r_frames frames"
    [ $((2 * r_program)) -lt "$r_frames" ] ||
        { echo "the program's own code allocated $r_program times in $r_frames frames"; failed=1; }
fi
grep -q "^status=0$" "$work/report.txt" || { echo "the program did not end with status 0"; failed=1; }
program_output_clean "$work" || failed=1
if [ -n "$failed" ]; then
    echo "--- standard error"; tail -n 20 "$work/err.txt"
    exit 1
fi

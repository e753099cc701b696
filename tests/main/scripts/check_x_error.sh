#!/usr/bin/env bash
# A request the X server refuses does not end the program: with a refused request made on its
# display as its window is shown (PRELOAD), the launcher comes on the screen, the program logs the
# refusal, and closing the window ends it with status 0 and no crash report.
#
#   check_x_error.sh PROGRAM PRELOAD GOLDEN_LAUNCHER_PNG
set -euo pipefail
program="$1" preload="$2" golden="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/program_under_x.sh"
program_in_place "$program"
cat >"$work/drive.sh" <<'DRIVE'
set -u
work="$1" here="$2" program_path="$3" preload="$4" golden="$5"
source "$here/program_under_x.sh"
cd "$work/elsewhere"
LD_PRELOAD="$preload" "$program_path" --window 1280x720 >"$work/out.txt" 2>"$work/err.txt" &
pid=$!
id=$(program_window_id)
shown=""
[ -n "$id" ] && /usr/bin/python3 "$here/x_input.py" move "$id" 5 5 && wait_for_launcher "$work" "$golden" && shown=1
echo "launcher shown: ${shown:-no}"
[ -z "$id" ] || /usr/bin/python3 "$here/close_window.py" "$id"
wait_for_exit $pid "the window was closed"
DRIVE
xvfb-run -a -s "-screen 0 1280x720x24 -noreset" bash "$work/drive.sh" "$work" "$here" "$program_path" "$preload" "$golden" \
    | tee "$work/report.txt"
failed=""
grep -q "launcher shown: 1" "$work/report.txt" || { echo "the launcher was not on the screen"; failed=1; }
grep -q "status=0" "$work/report.txt" || { echo "the program did not end with status 0"; failed=1; }
grep -q "The X server refused a request" "$work/err.txt" || { echo "the refusal was not logged:"; head -n 20 "$work/err.txt"; failed=1; }
if grep -q "Crash:" "$work/err.txt"; then echo "a crash report:"; grep -A5 "Crash:" "$work/err.txt"; failed=1; fi
[ -z "$failed" ] && echo "ok: a refused X request left the program running, and it ended cleanly"
[ -z "$failed" ]

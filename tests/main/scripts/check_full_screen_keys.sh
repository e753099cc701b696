#!/usr/bin/env bash
# F11 and Alt+Enter in the real program: started in a window of 640 x 480 under its own X server
# (1280 x 720) with a window manager (evilwm, which honours the full-screen request of the
# window-manager protocol), F11 sent through XTEST makes the window full screen (the window
# manager's _NET_WM_STATE names _NET_WM_STATE_FULLSCREEN and the window covers the screen);
# Alt+Enter brings the window back. The toggle writes no settings file; closing the window ends
# the program with status 0.
#
#   check_full_screen_keys.sh PROGRAM
set -euo pipefail
program="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/program_under_x.sh"
program_in_place "$program"

cat > "$work/drive.sh" <<'DRIVE'
set -u
work="$1" here="$2" program_path="$3"
source "$here/program_under_x.sh"
input="$here/x_input.py"
evilwm -fn cursor &
wm=$!
cd "$work/elsewhere"
"$program_path" --window 640x480 >"$work/out.txt" 2>"$work/err.txt" &
pid=$!
id=$(program_window_id)
[ -n "$id" ] || { echo "no window"; kill -TERM $pid; kill $wm; exit 1; }
# Prints "<width>x<height> fullscreen|windowed" once the window is as asked (60 s at most: on two
# loaded cores the renderer takes seconds to make its new swap chain).
wait_for_window() {
    local want="$1" size state
    for i in $(seq 1 600); do
        size=$(xwininfo -id "$id" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
        state=$(xprop -id "$id" _NET_WM_STATE | grep -q _NET_WM_STATE_FULLSCREEN && echo fullscreen || echo windowed)
        [ "$size $state" = "$want" ] && break
        sleep 0.1
    done
    echo "$size $state"
}
wait_for_window "640x480 windowed" >/dev/null
# The renderer and the UI are up once the launcher's text is drawn (the window is not all dark).
# A window that is gone makes import wait for a click on one: it is given a time, and the wait
# ends with the program.
for i in $(seq 1 60); do
    kill -0 $pid 2>/dev/null || break
    lit=$(timeout 20 import -window "$id" -colorspace gray -format "%[fx:maxima]" info: 2>/dev/null || echo 0)
    awk -v v="$lit" 'BEGIN { exit !(v > 0.5) }' && break
    sleep 0.5
done
/usr/bin/python3 "$input" key "$id" F11
echo "after F11: $(wait_for_window "1280x720 fullscreen")"
/usr/bin/python3 "$input" key "$id" Alt_L+Return
echo "after Alt+Enter: $(wait_for_window "640x480 windowed")"
/usr/bin/python3 "$here/close_window.py" "$id"
wait_for_exit $pid "the window was closed"
kill $wm
DRIVE
xvfb-run -a -s "-screen 0 1280x720x24 -noreset" bash "$work/drive.sh" "$work" "$here" "$program_path" | tee "$work/report.txt"
failed=""
grep -q "^after F11: 1280x720 fullscreen$" "$work/report.txt" || { echo "F11 did not make the window full screen"; failed=1; }
grep -q "^after Alt+Enter: 640x480 windowed$" "$work/report.txt" || { echo "Alt+Enter did not bring the window back"; failed=1; }
grep -q "^status=0$" "$work/report.txt" || { echo "the program did not end with status 0"; failed=1; }
if grep -q '"wm_option"' "$work/data/VarethWildsPrototype/graphics.json" 2>/dev/null &&
    ! grep -q '"wm_option": *"Windowed"' "$work/data/VarethWildsPrototype/graphics.json"; then
    echo "the toggle wrote the settings file"; failed=1
fi
source "$here/program_under_x.sh"
program_output_clean "$work" || failed=1
if [ -n "$failed" ]; then
    echo "--- standard error"; tail -n 20 "$work/err.txt"
    exit 1
fi

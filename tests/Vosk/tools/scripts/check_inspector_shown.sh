#!/usr/bin/env bash
# The renderer's inspector in the real program: started at the launcher (the renderer draws the
# launcher's placeholder frames) in a fresh app folder whose graphics settings turn developer mode
# on, under its own X server with the Vulkan validation layer. F1 (sent through XTEST) opens the
# inspector: the screen grabbed with `import -window root` then shows the "Game editor" window
# (Dear ImGui's focused title-bar colour) over the frame; F1 again closes it and the colour is
# gone. Closing the program's window ends it with status 0; the layout file "vosk-imgui.ini" in
# the renderer's user folder names the "Game editor" window; no validation message.
#
#   check_inspector_shown.sh PROGRAM ASSETS_DIR GOLDEN_LAUNCHER_PNG
set -euo pipefail
program="$1" assets="$2" golden="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
app_scripts="$here/../../../main/scripts"
source "$app_scripts/program_under_x.sh"
program_work_folder "$program" "$assets"

cat > "$work/drive.sh" <<'DRIVE'
set -u
work="$1" golden="$2" here="$3" app_scripts="$4"
source "$app_scripts/program_under_x.sh"
# Pixels of Dear ImGui's dark-style focused title bar (0.16, 0.29, 0.48) on the screen.
title_pixels() {
    import -window root "$1"
    convert "$1" -fill black +opaque "rgb(41,74,122)" -fill white -opaque "rgb(41,74,122)" -format "%[fx:int(mean*w*h+0.5)]" info:
}
cd "$work/elsewhere"
"$work/program/vareth-wilds" --window 1280x720 >"$work/out.txt" 2>"$work/err.txt" &
pid=$!
id=$(program_window_id)
[ -n "$id" ] || { echo "no window"; kill -TERM $pid; exit 1; }
# The pointer off the entries, as the golden launcher shows them (over one, the wait would
# never see the launcher and last its whole minute).
/usr/bin/python3 "$app_scripts/x_input.py" move "$id" 5 5
wait_for_launcher "$work" "$golden" || echo "the launcher was not seen"
before=$(title_pixels "$work/before.png")
echo "title pixels before F1: $before"
# Presses F1, then polls the screen until the title-bar pixels pass the test ("gt" or "le" the
# limit); prints the last count.
toggle_and_wait() {
    local shot="$1" test="$2" limit="$3" count=0
    /usr/bin/python3 "$app_scripts/x_input.py" key "$id" F1
    for i in $(seq 1 40); do
        sleep 0.25
        count=$(title_pixels "$shot")
        [ "$count" -"$test" "$limit" ] && break
    done
    echo "$count"
}
opened=$(toggle_and_wait "$work/open.png" gt $((before + 2000)))
echo "title pixels with the inspector open: $opened"
[ "$opened" -gt $((before + 2000)) ] && echo "inspector shown"
closed=$(toggle_and_wait "$work/closed.png" le $((before + 100)))
echo "title pixels after F1 again: $closed"
[ "$closed" -le $((before + 100)) ] && echo "inspector closed"
/usr/bin/python3 "$app_scripts/close_window.py" "$id"
wait_for_exit $pid "the window was closed"
DRIVE

# Developer mode on in the program's graphics settings.
mkdir -p "$work/data/VarethWildsPrototype"
printf '{"developer_mode": true}\n' > "$work/data/VarethWildsPrototype/graphics.json"
xvfb-run -a -s "-screen 0 1280x720x24 -noreset" bash "$work/drive.sh" "$work" "$golden" "$here" "$app_scripts" | tee "$work/report.txt"
failed=""
grep -q "^inspector shown$" "$work/report.txt" || { echo "the Game editor window did not appear after F1"; failed=1; }
grep -q "^inspector closed$" "$work/report.txt" || { echo "the Game editor window stayed after the second F1"; failed=1; }
grep -q "^status=0$" "$work/report.txt" || { echo "the program did not end with status 0"; failed=1; }
layout="$work/data/vosk/vosk-imgui.ini"
grep -q '^\[Window\]\[Game editor\]' "$layout" 2>/dev/null || { echo "no Game editor window in $layout"; failed=1; }
source "$app_scripts/program_under_x.sh"
program_output_clean "$work" || failed=1
keep="${ZEPHRO_TEST_KEEP:-/tmp}/inspector_shown"
mkdir -p "$keep" && cp "$work"/open.png "$work"/closed.png "$keep/" 2>/dev/null || true
if [ -n "$failed" ]; then
    echo "--- standard error"; tail -n 20 "$work/err.txt"
    exit 1
fi

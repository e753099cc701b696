#!/usr/bin/env bash
# The launcher's ROM paths in the real program (under its own X server with core fonts, so that
# the message boxes are real windows that wait to be closed; a stand-in "zenity" first on PATH
# answers the file dialog with the image; clicks and keys through XTEST):
#  1. this build (no translated game code): "Load ROM" with an image carrying the game's internal
#     name shows the plain message that the build cannot run the game, and the entry stays; the
#     Graphics tab then says that the device cannot do multisampling (compared with its reviewed
#     image: the renderer reported no programmable sample positions);
#  2. a build that knows the image: "Load ROM" accepts it, "Start Game" reaches the stand-in boot,
#     whose message names the missing game code; once it is closed the launcher is back; a
#     second start, with the window closed while the boot's message shows (the game runs),
#     opens the quit prompt (compared with its reviewed image) instead of ending, and its
#     "Quit" ends the program once the message is closed;
#  3. a stored ROM that cannot be removed (a folder that is not empty in its place): one clear
#     line, and the launcher.
# Every run ends with status 0, no crash report and no validation message.
#
#   check_rom_paths.sh PROGRAM KNOWN_ROM_PROGRAM KNOWN_ROM GOLDEN_LAUNCHER_PNG
set -euo pipefail
program="$1" known_program="$2" rom="$3" golden="$4"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/program_under_x.sh"
program_scratch_folder
mkdir -p "$work/bin"
printf '#!/bin/sh\necho "%s"\n' "$rom" > "$work/bin/zenity"
chmod +x "$work/bin/zenity"
no_code="This is the game's ROM, but this build has no translated game code, so the game cannot run."
boot="This build has no translated game code, so the game cannot run."
unremovable="does not match the supported image and could not be removed ("

cat > "$work/drive.sh" <<'DRIVE'
set -u
work="$1" golden="$2" here="$3" program="$4" known_program="$5"
source "$here/program_under_x.sh"
export PATH="$work/bin:$PATH"
input="$here/x_input.py"
data="$work/data/VarethWildsPrototype"
entries=200x210+540+330 # the launcher's entries below the first, which changes its text
start() { # PROGRAM RUN_NAME
    rm -rf "$data"
    [ "$2" = unremovable ] && mkdir -p "$data/varethwilds.n64.proto.2000-12.z64/inside"
    (cd "$work/elsewhere" && exec "$1" --window 1280x720 >"$work/$2.out" 2>"$work/$2.err") &
    pid=$!
    id=$(program_window_id)
    /usr/bin/python3 "$input" move "$id" 5 5 # off the entries (the pointer stays where the last run left it)
    if wait_for_launcher "$work" "$golden" "$entries"; then echo "$2: launcher shown"; else echo "$2: no launcher"; fi
}
click_first_entry() { /usr/bin/python3 "$input" click "$id" 640 306; }
ended() { # RUN_NAME WHAT: waits for the program here (not in a subshell, which cannot reap it)
    wait_for_exit $pid "$2" >"$work/exit.txt"
    echo "$1: $(cat "$work/exit.txt")"
}
close_message_box() { # RUN_NAME
    local box
    box=$(message_box_window_id "$id")
    if [ -n "$box" ]; then /usr/bin/python3 "$input" key "$box" Return; else echo "$1: no message box"; fi
    for i in $(seq 1 50); do [ -z "$(other_program_window_id "$id")" ] && break; sleep 0.1; done
}

# 1. The game's own ROM in this build.
start "$program" no_code
click_first_entry
close_message_box no_code
# The entry just clicked keeps the focus the message box gave back: the entries below it.
wait_for_launcher "$work" "$golden" "$entries" && echo "no_code: launcher as before"
# The Graphics tab: the renderer reported that the device has no programmable sample positions.
/usr/bin/python3 "$input" click "$id" 640 407 # Settings
sleep 1.5
/usr/bin/python3 "$input" click "$id" 401 68 # Graphics
for i in $(seq 1 20); do
    sleep 0.25
    import -window root "$work/graphics_shot.png"
    convert "$work/graphics_shot.png" -crop 560x56+50+418 +repage "$work/graphics.png"
    if /usr/bin/python3 "$here/../../support/compare_images.py" "$here/../golden/graphics_msaa.png" "$work/graphics.png" \
        >"$work/graphics_compare.txt" 2>&1; then echo "no_code: the Graphics tab says multisampling is not available"; break; fi
done
/usr/bin/python3 "$here/close_window.py" "$id"
ended no_code "the window was closed"

# 2. The known image, the stand-in boot, and the quit prompt while the game runs.
start "$known_program" known
click_first_entry # Load ROM: accepted
sleep 1
click_first_entry # Start Game
close_message_box known
wait_for_launcher "$work" "$golden" "$entries" && echo "known: back in the launcher"
click_first_entry # Start Game again; its message waits
box=$(message_box_window_id "$id")
[ -n "$box" ] && echo "known: the game runs"
/usr/bin/python3 "$here/close_window.py" "$id"
sleep 1
kill -0 $pid 2>/dev/null && echo "known: still running after the window was closed"
prompt=""
for i in $(seq 1 40); do
    import -window root "$work/prompt_shot.png"
    convert "$work/prompt_shot.png" -crop 480x180+400+270 +repage "$work/prompt.png"
    if /usr/bin/python3 "$here/../../support/compare_images.py" "$here/../golden/quit_prompt.png" "$work/prompt.png" \
        >"$work/prompt_compare.txt" 2>&1; then prompt=1; break; fi
    sleep 0.25
done
cat "$work/prompt_compare.txt"
[ -n "$prompt" ] && echo "known: quit prompt shown"
/usr/bin/python3 "$input" click "$id" 485 402 # Quit
sleep 0.5
close_message_box known
ended known "Quit was pressed"

# 3. A stored ROM that cannot be removed.
start "$known_program" unremovable
/usr/bin/python3 "$here/close_window.py" "$id"
ended unremovable "the window was closed"
DRIVE
xvfb-run -a -s "-screen 0 1280x720x24 -noreset -fp /usr/share/fonts/X11/misc" \
    bash "$work/drive.sh" "$work" "$golden" "$here" "$program" "$known_program" | tee "$work/report.txt"
failed=""
expect() { grep -qF -- "$1" "$2" || { echo "missing in $(basename "$2"): $1"; failed=1; }; }
report="$work/report.txt"
expect "no_code: launcher as before" "$report"
expect "no_code: status=0" "$report"
expect "[ERROR] $no_code" "$work/no_code.out"
expect "no_code: the Graphics tab says multisampling is not available" "$report"
expect "known: back in the launcher" "$report"
expect "known: the game runs" "$report"
expect "known: still running after the window was closed" "$report"
expect "known: quit prompt shown" "$report"
expect "known: status=0" "$report"
expect "$boot" "$work/known.err"
expect "unremovable: launcher shown" "$report"
expect "unremovable: status=0" "$report"
expect "$unremovable" "$work/unremovable.err"
grep -q "no message box\|no launcher" "$report" && failed=1
for run in no_code known unremovable; do
    cp "$work/$run.out" "$work/out.txt"
    cp "$work/$run.err" "$work/err.txt"
    program_output_clean "$work" || { echo "($run)"; failed=1; }
done
if [ -n "$failed" ]; then
    for run in no_code known unremovable; do echo "--- $run: standard error"; tail -n 8 "$work/$run.err"; done
    mkdir -p "${ZEPHRO_TEST_KEEP:-/tmp}/rom_paths" && cp "$work"/*.png "${ZEPHRO_TEST_KEEP:-/tmp}/rom_paths/" 2>/dev/null || true
    exit 1
fi

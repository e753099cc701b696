#!/usr/bin/env bash
# A ".vsz" texture pack in the real program (the build that knows an image, so that the game can
# be started; its stored ROM and the pack made by the texture cache tests' generator are in the
# app folder; clicks and keys through XTEST, core fonts for the boot's message box). The test
# switch VARE_TEXTURE_PACK_PROBE=c0 prints the replacement of texture hash 0xc0 whenever the packs
# in use change:
#  1. switched off in the Mods tab, the pack stays out of the texture cache when the game starts;
#  2. switched on again there, the game's start brings it into the cache (hash 0xc0 is replaced
#     by its "stored.png");
#  3. when the stand-in boot gives the start up, the game's mods are unloaded and the pack is gone
#     from the cache (0xc0 is replaced by nothing).
# The program ends with status 0, no crash report and no validation message.
#
#   check_texture_packs.sh KNOWN_ROM_PROGRAM KNOWN_ROM PACK_GENERATOR GOLDEN_LAUNCHER_PNG
set -euo pipefail
program="$1" rom="$2" generator="$3" golden="$4"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/program_under_x.sh"
program_in_place "$program"
data="$work/data/VarethWildsPrototype"
mkdir -p "$data/mods" "$work/packs"
cp "$rom" "$data/varethwilds.n64.proto.2000-12.z64"
/usr/bin/python3 "$generator" "$work/packs" >/dev/null
cp "$work/packs/zipped.vsz" "$data/mods/"
found="texture packs: 00000000000000c0 zipped.vsz:stored.png"
gone="texture packs: 00000000000000c0 none"

cat > "$work/drive.sh" <<'DRIVE'
set -u
work="$1" golden="$2" here="$3" program_path="$4" found="$5" gone="$6"
source "$here/program_under_x.sh"
input="$here/x_input.py"
entries=200x210+540+330
lines() { grep -c "^texture packs: " "$work/err.txt" || true; }
# Waits until standard error holds COUNT probe lines (10 s at most).
wait_for_lines() { for i in $(seq 1 100); do [ "$(lines)" -ge "$1" ] && break; sleep 0.1; done; }
launcher() { /usr/bin/python3 "$input" move "$id" 5 5; wait_for_launcher "$work" "$golden" "$entries" || echo "no launcher"; }
switch_pack() { # in the Mods tab: the pack's switch, then the modal's close button
    /usr/bin/python3 "$input" click "$id" 640 458 # Mods
    sleep 1.5
    /usr/bin/python3 "$input" click "$id" 500 567 # the selected mod's switch
    sleep 0.5
    /usr/bin/python3 "$input" click "$id" 1213 68 # close
    launcher
}
start_game_and_close_its_message() {
    /usr/bin/python3 "$input" click "$id" 640 306 # Start Game
    box=$(message_box_window_id "$id")
    if [ -n "$box" ]; then
        sleep 1 # screen updates drain the pack changes of the start
        echo "probe lines while the game runs: $(lines)"
        /usr/bin/python3 "$input" key "$box" Return
    else
        echo "no message box"
    fi
    for i in $(seq 1 50); do [ -z "$(other_program_window_id "$id")" ] && break; sleep 0.1; done
    launcher
}
cd "$work/elsewhere"
VARE_TEXTURE_PACK_PROBE=c0 "$program_path" --window 1280x720 >"$work/out.txt" 2>"$work/err.txt" &
pid=$!
id=$(program_window_id)
launcher
switch_pack
start_game_and_close_its_message
echo "after the start with the pack off: $(lines) probe lines"
switch_pack
start_game_and_close_its_message
wait_for_lines 2
echo "after the start with the pack on: $(lines) probe lines"
/usr/bin/python3 "$here/close_window.py" "$id"
wait_for_exit $pid "the window was closed"
DRIVE
xvfb-run -a -s "-screen 0 1280x720x24 -noreset -fp /usr/share/fonts/X11/misc" \
    bash "$work/drive.sh" "$work" "$golden" "$here" "$program_path" "$found" "$gone" | tee "$work/report.txt"
failed=""
grep -q "^after the start with the pack off: 0 probe lines$" "$work/report.txt" ||
    { echo "the pack switched off reached the texture cache"; failed=1; }
probes=$(grep "^texture packs: " "$work/err.txt" || true)
[ "$probes" = "$(printf '%s\n%s' "$found" "$gone")" ] ||
    { echo "the texture cache did not get the pack and then lose it; probe lines:"; echo "$probes"; failed=1; }
grep -q "^probe lines while the game runs: 1$" "$work/report.txt" ||
    { echo "the pack was not in the cache while the game ran"; failed=1; }
grep -q "no launcher\|no message box" "$work/report.txt" && failed=1
grep -q "^status=0$" "$work/report.txt" || { echo "the program did not end with status 0"; failed=1; }
program_output_clean "$work" || failed=1
if [ -n "$failed" ]; then
    echo "--- standard error"; tail -n 20 "$work/err.txt"
    mkdir -p "${ZEPHRO_TEST_KEEP:-/tmp}/texture_packs" && cp "$work/shot.png" "${ZEPHRO_TEST_KEEP:-/tmp}/texture_packs/" 2>/dev/null || true
    exit 1
fi

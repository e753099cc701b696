#!/usr/bin/env bash
# The program draws its UI over every presented frame: started in a fresh app folder under its
# own X server (1280 x 720, the window's size) with the Vulkan validation layer on, the screen
# grabbed with `import -window root` shows the launcher (its menu column equal, within the loose
# tolerance, to the same region of the reviewed ui-shot golden image of the launcher); closing
# the window as a window manager does ends the program with status 0 and no validation message.
# The program starts from another working folder, so it must find its assets beside itself.
#
#   check_launcher_shown.sh PROGRAM ASSETS_DIR GOLDEN_LAUNCHER_PNG
#       a copy of PROGRAM in a folder of its own, with ASSETS_DIR linked beside it as "assets"
#   check_launcher_shown.sh PROGRAM --in-place GOLDEN_LAUNCHER_PNG
#       PROGRAM where it was built, with the assets the build put beside it
set -euo pipefail
program="$1" assets="$2" golden="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/program_under_x.sh"
if [ "$assets" = "--in-place" ]; then
    program_in_place "$program"
else
    program_work_folder "$program" "$assets"
fi

cat > "$work/drive.sh" <<'DRIVE'
set -u
work="$1" golden="$2" here="$3" program_path="$4"
source "$here/program_under_x.sh"
cd "$work/elsewhere"
"$program_path" --window 1280x720 >"$work/out.txt" 2>"$work/err.txt" &
pid=$!
id=$(program_window_id)
[ -n "$id" ] || { echo "no window"; kill -TERM $pid; exit 1; }
# The pointer off the entries, as the golden launcher shows them.
/usr/bin/python3 "$here/x_input.py" move "$id" 5 5
# The menu column of the launcher (the program's title differs from the tool's).
shown=""
wait_for_launcher "$work" "$golden" && shown=1
cat "$work/compare.txt"
[ -n "$shown" ] && echo "launcher shown" || echo "launcher not shown"
/usr/bin/python3 "$here/close_window.py" "$id"
wait_for_exit $pid "the window was closed"
DRIVE
xvfb-run -a -s "-screen 0 1280x720x24 -noreset" bash "$work/drive.sh" "$work" "$golden" "$here" "$program_path" \
    | tee "$work/report.txt"
failed=""
grep -q "^launcher shown$" "$work/report.txt" || { echo "the launcher is not on the screen"; failed=1; }
grep -q "^status=0$" "$work/report.txt" || { echo "the program did not end with status 0"; failed=1; }
if grep -Eq "could not be opened|could not be read" "$work/err.txt"; then
    echo "assets not found:"; grep -E "could not be opened|could not be read" "$work/err.txt" | head -n 5
    failed=1
fi
source "$here/program_under_x.sh"
program_output_clean "$work" || failed=1
if [ -n "$failed" ]; then
    echo "--- standard error"; tail -n 20 "$work/err.txt"
    mkdir -p "${ZEPHRO_TEST_KEEP:-/tmp}/launcher_shown" && cp "$work/shot.png" "${ZEPHRO_TEST_KEEP:-/tmp}/launcher_shown/" 2>/dev/null || true
    exit 1
fi

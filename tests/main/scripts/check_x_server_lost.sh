#!/usr/bin/env bash
# The X server goes away under the running program: started under an X server of its own, with
# the launcher on the screen, the server is killed; the program then ends by itself within 30 s
# with status 0 and the one line that says why, without a crash report.
#
#   check_x_server_lost.sh PROGRAM GOLDEN_LAUNCHER_PNG
set -euo pipefail
program="$1" golden="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/program_under_x.sh"
program_in_place "$program"
# A server of its own (xvfb-run is not used: the test kills the server), on a display number the
# server chooses itself and writes to a pipe once it listens: a number chosen here could be taken
# by another server starting at the same time.
exec {display_pipe}<> <(:)
Xvfb -displayfd "$display_pipe" -screen 0 1280x720x24 -nolisten tcp >"$work/xvfb.txt" 2>&1 &
server=$!
number=""
read -r -t 30 number <&"$display_pipe" || true
exec {display_pipe}<&-
if [ -z "$number" ]; then
    echo "the X server did not start:"; cat "$work/xvfb.txt"
    kill "$server" 2>/dev/null || true
    exit 1
fi
export DISPLAY=":$number"
(cd "$work/elsewhere" && exec "$program_path" --window 1280x720 >"$work/out.txt" 2>"$work/err.txt") &
pid=$!
id=$(program_window_id)
# The pointer off the entries, as the golden launcher shows them (a failed move must not end
# this script under set -e before the server and the program it started are stopped).
[ -z "$id" ] || /usr/bin/python3 "$here/x_input.py" move "$id" 5 5 || echo "the pointer could not be moved"
shown=""
[ -n "$id" ] && wait_for_launcher "$work" "$golden" && shown=1
kill -TERM "$server"
wait "$server" || true
wait_for_exit $pid "the X server was killed" >"$work/report.txt"
cat "$work/report.txt"
failed=""
[ -n "$shown" ] || { echo "the launcher was not on the screen before the server went"; failed=1; }
grep -q "^status=0$" "$work/report.txt" || { echo "the program did not end with status 0"; failed=1; }
grep -qF "The connection to the X server was lost; the program ends." "$work/err.txt" ||
    { echo "no line saying why the program ended"; failed=1; }
if grep -q "Crash:" "$work/err.txt"; then echo "a crash report:"; grep -A3 "Crash:" "$work/err.txt"; failed=1; fi
if [ -n "$failed" ]; then
    echo "--- standard error"; tail -n 20 "$work/err.txt"
    exit 1
fi

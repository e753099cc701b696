#!/usr/bin/env bash
# The program has no Direct3D 12: it loads no Direct3D 12, DXGI or vkd3d library (ldd) and holds
# none of their symbols nor any of the Direct3D 12 back end's own (nm; the test program that does
# link the back end's device-free part shows the same search finds them). Started with a settings
# file that asks for Direct3D 12, under its own X server, it shows the "not supported" start-up
# message, ends in order once the message is closed, and writes no crash report.
#
#   check_program_without_d3d12.sh PROGRAM D3D12_TEST_PROGRAM
set -uo pipefail
program="$1" control="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
failed=""
fail() { echo "FAIL: $*"; failed=1; }

# ---- Libraries and symbols -------------------------------------------------------------------
libraries='d3d12|dxgi|dxcore|vkd3d|DirectX'
symbols='(D3D12CreateDevice|D3D12SerializeRootSignature|D3D12GetDebugInterface|CreateDXGIFactory|IID_ID3D12|IID_IDXGI|vkd3d_|D3D12MA::|glisk::D3D12|glisk::d3d12|glisk::toD3D12|glisk::createD3D12Interface)'

linked="$(ldd "$program")" || fail "ldd could not read $program"
if grep -Eiq "$libraries" <<<"$linked"; then
    fail "the program loads a Direct3D 12 library:"; grep -Ei "$libraries" <<<"$linked"
fi
found="$(nm -C "$program" 2>/dev/null; nm -C -D "$program" 2>/dev/null)"
[ -n "$found" ] || fail "nm found no symbols in $program"
if grep -Eq "$symbols" <<<"$found"; then
    fail "the program holds Direct3D 12 symbols:"; grep -E "$symbols" <<<"$found" | sort -u | head -20
fi
grep -Eq "$symbols" <<<"$(nm -C "$control")" || fail "the search finds nothing in $control either: it proves nothing"

# ---- Start-up with Direct3D 12 asked for -----------------------------------------------------
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/data/VarethWildsPrototype" "$work/elsewhere" "$work/run"
chmod 700 "$work/run"
cat > "$work/data/VarethWildsPrototype/graphics.json" <<'JSON'
{"api_option": "D3D12"}
JSON
export HOME="$work" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/run" SDL_AUDIODRIVER=dummy

cat > "$work/drive.sh" <<'DRIVE'
set -u
work="$1" program="$2" here="$3"
cd "$work/elsewhere"
"$program" --window 640x480 >"$work/out.txt" 2>"$work/err.txt" &
pid=$!
# The message box: a window named after the program that is not the program's own window.
box=""
for i in $(seq 1 600); do
    kill -0 $pid 2>/dev/null || break
    box=$(xwininfo -root -tree 2>/dev/null | grep -F '"Vareth Wilds' | grep -vF '("vareth-wilds"' | head -n 1 | awk '{print $1}')
    [ -n "$box" ] && break
    sleep 0.1
done
if [ -n "$box" ]; then
    echo "message box shown"
    /usr/bin/python3 "$here/../main/scripts/close_window.py" "$box"
fi
source "$here/../main/scripts/program_under_x.sh"
wait_for_exit $pid "the message was closed"
DRIVE
xvfb-run -a -s "-screen 0 1024x768x24 -noreset" bash "$work/drive.sh" "$work" "$(readlink -f "$program")" "$here" > "$work/report.txt" 2>&1
cat "$work/report.txt"
echo "--- standard output"; cat "$work/out.txt"
echo "--- standard error"; cat "$work/err.txt"

message="An error has been encountered on startup: D3D12 is not supported on this platform. Please select a different graphics API."
grep -q "^message box shown$" "$work/report.txt" || fail "no message box was shown"
grep -qF "[ERROR] $message" "$work/out.txt" || fail "no \"not supported\" start-up message"
grep -qF "Failed to initialize the renderer; the program ends." "$work/err.txt" || fail "no orderly end after the message"
grep -q "^status=0$" "$work/report.txt" || fail "the program did not end with status 0"
grep -q "still running" "$work/report.txt" && fail "the program did not end once the message was closed"
grep -q "^Crash:" "$work/err.txt" && fail "the program wrote a crash report"

[ -z "$failed" ] && echo "no Direct3D 12 in the program; asking for it ends in order"
[ -z "$failed" ]

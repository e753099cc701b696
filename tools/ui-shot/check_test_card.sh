#!/usr/bin/env bash
# The test card as presented on screen (grabbed with ImageMagick's import from the X server)
# against the CPU reference of the same document. Runs its own Xvfb the size of the window.
set -euo pipefail
shot_tool="$1"
source "$(dirname "${BASH_SOURCE[0]}")/test_env.sh"
size=640x360

"$shot_tool" --screen test-card --size $size --reference "$work/reference.png"

cat > "$work/grab.sh" <<GRAB
set -e
"$shot_tool" --screen test-card --size $size --frames 5 --ready-file "$work/ready" --stop-file "$work/stop" &
pid=\$!
for i in \$(seq 1 600); do [ -f "$work/ready" ] && break; sleep 0.1; done
[ -f "$work/ready" ] || { kill \$pid; exit 1; }
sleep 0.3
import -window root "$work/screen.png"
touch "$work/stop"
wait \$pid
GRAB
xvfb-run -a -s "-screen 0 ${size}x24" bash "$work/grab.sh"

/usr/bin/python3 - "$work/reference.png" "$work/screen.png" <<'PY'
import subprocess, sys
def rgb(path):
    return subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
a, b = rgb(sys.argv[1]), rgb(sys.argv[2])
if len(a) != len(b):
    sys.exit("sizes differ: %d vs %d bytes" % (len(a), len(b)))
diffs = [abs(x - y) for x, y in zip(a, b)]
mean = sum(diffs) / len(diffs)
pixels = len(a) // 3
off = sum(1 for i in range(pixels) if max(diffs[3 * i:3 * i + 3]) > 48)
print("mean channel difference %.3f, pixels off by more than 48: %d of %d" % (mean, off, pixels))
# Text edges are where bilinear sampling on the GPU and on the CPU part most.
if mean > 1.0 or off > pixels * 0.005:
    sys.exit("the screen differs from the reference")
PY

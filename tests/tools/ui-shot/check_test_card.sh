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
xvfb-run -a -s "-screen 0 ${size}x24 -noreset" bash "$work/grab.sh"

# Text edges are where bilinear sampling on the GPU and on the CPU part most.
/usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/../../support/compare_images.py" "$work/reference.png" "$work/screen.png"

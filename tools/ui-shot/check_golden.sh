#!/usr/bin/env bash
# Widget screens presented through the graphics layer under Xvfb (the widgets' clock held still)
# against the golden images kept in tests/ui/golden, within a small tolerance. With --update the
# golden images are written anew (review them by eye before committing).
set -euo pipefail
shot_tool="$1"
golden="$2"
update="${3:-}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/home/data"
export XDG_RUNTIME_DIR="$work/run" && mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation SDL_AUDIODRIVER=dummy
size=640x360
screens="gallery prompt-choice prompt-info notification tabbed-modal"

cat > "$work/shoot.sh" <<SHOOT
set -e
for screen in $screens; do
    "$shot_tool" --screen \$screen --size $size --frames 3 --clock 0 --out "$work/\$screen.png"
done
SHOOT
xvfb-run -a -s "-screen 0 ${size}x24" bash "$work/shoot.sh"

if [ "$update" = "--update" ]; then
    for screen in $screens; do cp "$work/$screen.png" "$golden/$screen.png"; done
    echo "golden images written to $golden"
    exit 0
fi

/usr/bin/python3 - "$work" "$golden" $screens <<'PY'
import subprocess, sys
def rgb(path):
    return subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
work, golden, screens = sys.argv[1], sys.argv[2], sys.argv[3:]
failed = []
for screen in screens:
    a, b = rgb("%s/%s.png" % (golden, screen)), rgb("%s/%s.png" % (work, screen))
    if len(a) != len(b):
        failed.append("%s: sizes differ (%d vs %d bytes)" % (screen, len(a), len(b)))
        continue
    diffs = [abs(x - y) for x, y in zip(a, b)]
    mean = sum(diffs) / len(diffs)
    pixels = len(a) // 3
    off = sum(1 for i in range(pixels) if max(diffs[3 * i:3 * i + 3]) > 32)
    print("%s: mean channel difference %.3f, pixels off by more than 32: %d of %d" % (screen, mean, off, pixels))
    if mean > 0.5 or off > pixels * 0.002:
        failed.append(screen)
if failed:
    sys.exit("differ from the golden images: " + ", ".join(failed))
PY

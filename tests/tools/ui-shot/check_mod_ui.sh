#!/usr/bin/env bash
# A MIPS mod built with the cross compiler, loaded from an app folder as game start loads it
# (translated, linked against the UI exports), builds its own screen: a label, a button, a slider
# and an image view of a texture from its own pixels. The presented frame, read back, shows every
# texel of the texture and something drawn where the label and the button are.
# Arguments: ui-shot, python3, the symbol-file tool, the mod's C source.
set -euo pipefail
shot_tool="$1" python="$2" symbols_tool="$3" source="$4"
source "$(dirname "${BASH_SOURCE[0]}")/test_env.sh"
size=640x360

mips-linux-gnu-gcc -march=vr4300 -mabi=32 -mno-abicalls -fno-pic -G0 -O2 -mno-check-zero-division \
  -ffreestanding -fno-builtin -c -o "$work/ui_mod.o" "$source"
imports=()
for name in create_context open_context close_context show_context context_root create_label create_button \
            create_slider create_texture_rgba32 create_imageview set_position set_left set_top set_width \
            set_height get_input_value_float; do
  imports+=(--import "*:zephroui_$name")
done
mkdir -p "$work/built"
"$python" "$symbols_tool" "$work/ui_mod.o" "$work/built" --dependency '*' "${imports[@]}" --export build_ui
mod="$work/app/mods/ui_mod"
mkdir -p "$mod" "$work/app/mod_config"
cp "$work/built/mod_syms.bin" "$work/built/mod_binary.bin" "$mod/"
cat > "$mod/mod.json" <<'JSON'
{"game_id": "vareth", "id": "ui_mod", "display_name": "UI mod", "authors": ["tests"],
 "version": "1.0.0", "minimum_zephro_version": "0.1.0"}
JSON

xvfb-run -a -s "-screen 0 ${size}x24 -noreset" "$shot_tool" --mod "$work/app:ui_mod:build_ui" --size $size --frames 5 \
  --out "$work/shot.png" | tee "$work/log"
# The slider's 7.25 rounded to its step of 0.5, read back through f0 by the mod.
grep -q "the mod's function returned 750" "$work/log"

"$python" - "$work/shot.png" <<'PY'
import subprocess, sys
w, h = 640, 360
rgb = subprocess.run(["convert", sys.argv[1], "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
if len(rgb) != w * h * 3:
    sys.exit("unexpected image size: %d bytes" % len(rgb))
def pixel(x, y):
    return tuple(rgb[3 * (y * w + x):3 * (y * w + x) + 3])
bad = []
for y in range(4):
    for x in range(4):
        expected = (x * 80, y * 80, 220 - (x + y) * 30)
        got = pixel(64 + 32 * x + 16, 32 + 32 * y + 16)
        if max(abs(a - b) for a, b in zip(got, expected)) > 2:
            bad.append("texel (%d, %d): %s, expected %s" % (x, y, got, expected))
def lit(x0, y0, x1, y1):
    return sum(1 for y in range(y0, y1) for x in range(x0, x1) if max(pixel(x, y)) > 60)
# The slider is a thin track with a small handle.
for name, box, least in (("label", (220, 20, 520, 60), 50), ("button", (220, 70, 380, 130), 50),
                         ("slider", (220, 140, 420, 180), 10)):
    n = lit(*box)
    print("%s: %d lit pixels" % (name, n))
    if n < least:
        bad.append("nothing drawn where the %s is" % name)
if pixel(600, 340) != (0, 0, 0):
    bad.append("the corner is not black: %s" % (pixel(600, 340),))
if bad:
    sys.exit("\n".join(bad))
print("16 texels and three widgets checked")
PY

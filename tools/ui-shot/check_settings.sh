#!/usr/bin/env bash
# The settings screens on a fresh app folder, presented under Xvfb with the validation layer,
# against the pictures reviewed once and kept in tests/fixtures/ui-shot.
set -euo pipefail
shot_tool="$1"
golden="$2"
source "$(dirname "$0")/test_env.sh"
size=1280x720
for tab in general graphics sound; do
  xvfb-run -a -s "-screen 0 ${size}x24" "$shot_tool" --screen "settings:$tab" --size $size --frames 20 --out "$work/$tab.png"
  /usr/bin/python3 "$(dirname "$0")/compare_images.py" "$golden/settings_$tab.png" "$work/$tab.png"
done

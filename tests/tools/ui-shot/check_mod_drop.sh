#!/usr/bin/env bash
# Files dropped on the settings screen's Mods tab: two packages made by python3's zipfile go
# through SDL's drop events, the installer and the mod menu's rescan. The packages must be in the
# mods folder byte for byte with nothing staged left, and the presented frame must match its
# reviewed golden image (the list with both mods, the first one selected).
#
#   check_mod_drop.sh [--update] UI_SHOT FIXTURE_SCRIPT GOLDEN_DIR
set -euo pipefail
update=""
if [ "${1:-}" = "--update" ]; then
    update=1
    shift
fi
shot_tool="$1" fixtures_script="$2" golden="$3"
source "$(dirname "${BASH_SOURCE[0]}")/test_env.sh"
/usr/bin/python3 "$fixtures_script" "$work/fixtures" uishotmarker varethwilds > /dev/null
xvfb-run -a -s "-screen 0 1280x720x24 -noreset" "$shot_tool" --screen settings:mods --size 1280x720 --frames 12 --clock 0 \
    --out "$work/drop.png" --drop "$work/fixtures/Tool.nzm" "$work/fixtures/Beta.nzm"
mods="$XDG_DATA_HOME/zephro-ui-shot/mods"
cmp "$work/fixtures/Tool.nzm" "$mods/Tool.nzm"
cmp "$work/fixtures/Beta.nzm" "$mods/Beta.nzm"
left="$(ls -A "$mods")"
[ "$left" = "$(printf 'Beta.nzm\nTool.nzm')" ] || { echo "unexpected files in the mods folder: $left" >&2; exit 1; }
if [ -n "$update" ]; then
    cp "$work/drop.png" "$golden/settings_mods_drop.png"
    echo "golden image written to $golden/settings_mods_drop.png"
    exit 0
fi
echo -n "settings:mods after a drop: "
/usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/../../support/compare_images.py" --strict "$golden/settings_mods_drop.png" "$work/drop.png"

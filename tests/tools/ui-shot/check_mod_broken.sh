#!/usr/bin/env bash
# A texture pack whose "vosk.json" fails its checksum lies in the mods folder: the scan refuses it,
# and the settings screen's Mods tab lists it after the mods with the reason. The presented
# frame must match its reviewed golden image.
#
#   check_mod_broken.sh [--update] UI_SHOT FIXTURE_SCRIPT GOLDEN_DIR
set -euo pipefail
update=""
if [ "${1:-}" = "--update" ]; then
    update=1
    shift
fi
shot_tool="$1" fixtures_script="$2" golden="$3"
source "$(dirname "${BASH_SOURCE[0]}")/test_env.sh"
/usr/bin/python3 "$fixtures_script" "$work/fixtures" uishotmarker varethwilds > /dev/null
mods="$XDG_DATA_HOME/zephro-ui-shot/mods"
mkdir -p "$mods"
cp "$work/fixtures/BrokenPack.vsz" "$work/fixtures/Tool.nzm" "$mods/"
xvfb-run -a -s "-screen 0 1280x720x24 -noreset" "$shot_tool" --screen settings:mods --size 1280x720 --frames 12 --clock 0 \
    --out "$work/broken.png" > "$work/err.txt" 2>&1 || { cat "$work/err.txt" >&2; exit 1; }
grep -q "Error opening mod .*BrokenPack.vsz: Error reading mod file(s) (vosk.json: the entry fails its CRC-32 check)" \
    "$work/err.txt" || { echo "the scan did not report the broken pack:" >&2; cat "$work/err.txt" >&2; exit 1; }
if [ -n "$update" ]; then
    cp "$work/broken.png" "$golden/settings_mods_broken.png"
    echo "golden image written to $golden/settings_mods_broken.png"
    exit 0
fi
echo -n "settings:mods with a broken pack: "
/usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/../../support/compare_images.py" --strict "$golden/settings_mods_broken.png" "$work/broken.png"

#!/usr/bin/env bash
# Screens presented through the graphics layer under Xvfb with the validation layer (the
# widgets' clock held still) against their reviewed golden images, within a small tolerance.
#
#   check_golden.sh [--update] UI_SHOT GOLDEN_DIR WxH SCREEN...
#
# The pointer rests at the screen's centre (where the X server puts it), unless $POINTER ("X,Y")
# names another place: the launcher's images are shot with it off the entries, as the tests of
# the program that crop them see the launcher.
# The golden image of a screen is GOLDEN_DIR/NAME.png, NAME being the screen's name with ':'
# made '_' (settings:general -> settings_general.png). With --update the golden images are
# written anew instead (review them by eye before committing).
set -euo pipefail
update=""
if [ "${1:-}" = "--update" ]; then
    update=1
    shift
fi
shot_tool="$1" golden="$2" size="$3"
shift 3
screens=("$@")
source "$(dirname "${BASH_SOURCE[0]}")/test_env.sh"

# One X server for all the screens. A few frames let a modal's first layout settle.
cat > "$work/shoot.sh" <<'SHOOT'
set -e
shot_tool="$1" size="$2" work="$3" pointer="$4"
shift 4
for screen in "$@"; do
    "$shot_tool" --screen "$screen" --size "$size" --frames 5 --clock 0 ${pointer:+--pointer "$pointer"} \
        --out "$work/${screen//:/_}.png"
done
SHOOT
xvfb-run -a -s "-screen 0 ${size}x24 -noreset" bash "$work/shoot.sh" "$shot_tool" "$size" "$work" "${POINTER:-}" \
    "${screens[@]}"

if [ -n "$update" ]; then
    for screen in "${screens[@]}"; do cp "$work/${screen//:/_}.png" "$golden/${screen//:/_}.png"; done
    echo "golden images written to $golden"
    exit 0
fi

failed=()
for screen in "${screens[@]}"; do
    name="${screen//:/_}"
    echo -n "$screen: "
    /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/../../support/compare_images.py" --strict "$golden/$name.png" "$work/$name.png" ||
        failed+=("$screen")
done
if [ ${#failed[@]} -ne 0 ]; then
    echo "differ from the golden images: ${failed[*]}" >&2
    exit 1
fi

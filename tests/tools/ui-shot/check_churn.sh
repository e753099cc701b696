#!/usr/bin/env bash
# A few hundred presents that release and re-queue an image, grow the page's upload buffers and
# resize the window every frame: no validation message (ui-shot exits 3 on one).
set -euo pipefail
shot_tool="$1"
source "$(dirname "${BASH_SOURCE[0]}")/test_env.sh"
xvfb-run -a -s "-screen 0 800x600x24 -noreset" "$shot_tool" --screen grid --size 640x360 --frames 300 --churn

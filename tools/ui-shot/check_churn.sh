#!/usr/bin/env bash
# A few hundred presents that release and re-queue an image, grow the page's upload buffers and
# resize the window every frame: no validation message (ui-shot exits 3 on one).
set -euo pipefail
shot_tool="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/home/data"
export XDG_RUNTIME_DIR="$work/run" && mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation SDL_AUDIODRIVER=dummy
xvfb-run -a -s "-screen 0 800x600x24" "$shot_tool" --screen grid --size 640x360 --frames 300 --churn

# Sourced by the ui-shot test scripts: a scratch folder ($work, removed at exit) holding the
# home and runtime folders, the Vulkan validation layer on and SDL's dummy audio.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/home/data"
export XDG_RUNTIME_DIR="$work/run" && mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation SDL_AUDIODRIVER=dummy

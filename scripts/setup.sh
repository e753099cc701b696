#!/usr/bin/env bash
# Installs everything the project needs on Debian 12 (build, run and test).
# Idempotent and quiet: does nothing when every package is already present.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  build-essential cmake ninja-build pkg-config ccache python3 git
  libsdl2-dev xvfb xauth x11-utils imagemagick zenity
  mesa-vulkan-drivers vulkan-tools vulkan-validationlayers libvulkan-dev libvulkan-volk-dev
  glslang-tools glslang-dev spirv-headers spirv-tools spirv-cross
  libstb-dev libimgui-dev libasmjit-dev libfreetype-dev fonts-dejavu-core fonts-noto-color-emoji
  librsvg2-dev libcairo2-dev nlohmann-json3-dev libfmt-dev libconcurrentqueue-dev
  zlib1g-dev libzstd-dev zstd libxxhash-dev xxhash zip unzip libglm-dev
  gcc-mips-linux-gnu binutils-mips-linux-gnu libc6-dev-mips-cross qemu-user
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  chromium
)

sudo_cmd=()
if [ "$(id -u)" != 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${#missing[@]} package(s)"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Vulkan Memory Allocator has no Debian 12 package: take Debian 13's header-only package
# into a project-local folder, with an apt state of its own (the system's sources stay untouched).
vma_dir="$here/.deps/vma"
if [ ! -f "$vma_dir/usr/include/vk_mem_alloc.h" ]; then
  work="$here/.deps/vma-apt"
  mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$vma_dir"
  echo "deb http://deb.debian.org/debian trixie main" > "$work/sources.list"
  opts=(-o Dir::Etc::SourceList="$work/sources.list" -o Dir::Etc::SourceParts=/nonexistent
        -o Dir::State::Lists="$work/lists" -o Dir::Cache="$work/cache" -o Debug::NoLocking=1
        -o APT::Sandbox::User=root)
  if apt-get "${opts[@]}" update -qq >/dev/null 2>&1 && \
     (cd "$work" && apt-get "${opts[@]}" download libvulkan-memory-allocator-dev >/dev/null 2>&1); then
    dpkg-deb -x "$work"/libvulkan-memory-allocator-dev_*.deb "$vma_dir"
  else
    echo "setup: warning: could not fetch the Vulkan Memory Allocator header" >&2
  fi
fi

# Mesa 25's software Vulkan driver (lavapipe with descriptor indexing) from bookworm-backports,
# unpacked into a project-local folder for one extra pass of the renderer's GPU tests; the
# system's Mesa 22.3 stays the default driver. Same separate apt state as above.
mesa_dir="$here/.deps/mesa25"
if [ ! -f "$mesa_dir/lvp_icd.json" ]; then
  work="$here/.deps/mesa-apt"
  mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$mesa_dir"
  echo "deb http://deb.debian.org/debian bookworm-backports main" > "$work/sources.list"
  opts=(-o Dir::Etc::SourceList="$work/sources.list" -o Dir::Etc::SourceParts=/nonexistent
        -o Dir::State::Lists="$work/lists" -o Dir::Cache="$work/cache" -o Debug::NoLocking=1
        -o APT::Sandbox::User=root)
  if apt-get "${opts[@]}" update -qq >/dev/null 2>&1 && \
     (cd "$work" && rm -f ./*.deb && apt-get "${opts[@]}" download mesa-vulkan-drivers/bookworm-backports \
        libdrm2/bookworm-backports libdrm-amdgpu1/bookworm-backports >/dev/null 2>&1); then
    for deb in "$work"/*.deb; do dpkg-deb -x "$deb" "$mesa_dir"; done
    printf '{"file_format_version": "1.0.0", "ICD": {"library_path": "%s", "api_version": "1.3.0"}}\n' \
      "$mesa_dir/usr/lib/x86_64-linux-gnu/libvulkan_lvp.so" > "$mesa_dir/lvp_icd.json"
  else
    echo "setup: warning: could not fetch Mesa 25's lavapipe; its test pass is skipped" >&2
  fi
fi

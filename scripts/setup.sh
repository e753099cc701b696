#!/usr/bin/env bash
# Installs everything the project needs on Debian 12 (build, run and test).
# Idempotent and quiet: does nothing when every package is already present.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  build-essential cmake ninja-build pkg-config ccache python3 git
  libsdl2-dev xvfb xauth x11-utils imagemagick zenity evilwm xfonts-base
  mesa-vulkan-drivers vulkan-tools vulkan-validationlayers libvulkan-dev libvulkan-volk-dev
  glslang-tools glslang-dev spirv-headers spirv-tools spirv-cross
  libstb-dev libimgui-dev libasmjit-dev libfreetype-dev fonts-dejavu-core fonts-noto-color-emoji
  fonts-inter python3-fonttools
  librsvg2-dev libcairo2-dev nlohmann-json3-dev libfmt-dev libconcurrentqueue-dev
  zlib1g-dev libzstd-dev zstd libxxhash-dev xxhash zip unzip libglm-dev
  gcc-mips-linux-gnu binutils-mips-linux-gnu libc6-dev-mips-cross qemu-user gdb
  libgtest-dev libgmock-dev googletest libbenchmark-dev libcapstone-dev directx-headers-dev
  clang libclang-rt-14-dev lld clang-format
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
# The archive addresses of the system's own package sources (one-line and deb822 files) that
# serve its release, "[signed-by=...] URI" a line.
system_archives() {
  local codename
  codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
  python3 - "$codename" /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources <<'PY'
import sys
codename, paths = sys.argv[1], sys.argv[2:]
seen = []
def add(uri, signed_by):
    line = (f"[signed-by={signed_by}] " if signed_by else "") + uri.rstrip("/")
    if uri.startswith(("http://", "https://")) and line not in seen:
        seen.append(line)
for path in paths:
    try:
        text = open(path, encoding="utf-8").read()
    except OSError:
        continue
    if path.endswith(".sources"):
        for stanza in text.split("\n\n"):
            fields = {}
            for raw in stanza.splitlines():
                if raw.startswith("#") or ":" not in raw or raw[:1].isspace():
                    continue
                key, value = raw.split(":", 1)
                fields[key.strip().lower()] = value.split()
            if "deb" in fields.get("types", []) and codename in fields.get("suites", []) \
                    and fields.get("enabled", ["yes"])[0] != "no":
                for uri in fields.get("uris", []):
                    add(uri, (fields.get("signed-by") or [None])[0])
    else:
        for raw in text.splitlines():
            words = raw.split("#", 1)[0].split()
            if not words or words[0] != "deb":
                continue
            words = words[1:]
            signed_by = None
            if words and words[0].startswith("["):
                options = []
                while words:
                    options.append(words.pop(0))
                    if options[-1].endswith("]"):
                        break
                for option in " ".join(options).strip("[]").split():
                    if option.startswith("signed-by="):
                        signed_by = option.split("=", 1)[1]
            if len(words) >= 2 and words[1] == codename:
                add(words[0], signed_by)
for line in seen:
    print(line)
PY
}

# Downloads Debian packages of another suite of the system's own archive into a project-local
# folder, with an apt state of its own (the system's sources and its package set stay untouched).
#   fetch_suite_packages <state folder> <suite> <package> ...   (leaves the .deb files in the state folder)
fetch_suite_packages() {
  local work="$1" suite="$2"
  shift 2
  mkdir -p "$work/lists/partial" "$work/cache/archives/partial"
  system_archives | sed "s/\$/ $suite main/; s/^/deb /" > "$work/sources.list"
  local opts=(-o Dir::Etc::SourceList="$work/sources.list" -o Dir::Etc::SourceParts=/nonexistent
              -o Dir::State::Lists="$work/lists" -o Dir::Cache="$work/cache" -o Debug::NoLocking=1
              -o APT::Sandbox::User=root)
  apt-get "${opts[@]}" update -qq >/dev/null 2>&1 &&
    (cd "$work" && rm -f ./*.deb && apt-get "${opts[@]}" download "$@" >/dev/null 2>&1)
}

codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")"

# Vulkan Memory Allocator has no Debian 12 package: take Debian 13's header-only package.
vma_dir="$here/.deps/vma"
if [ ! -f "$vma_dir/usr/include/vk_mem_alloc.h" ]; then
  work="$here/.deps/vma-apt"
  if fetch_suite_packages "$work" trixie libvulkan-memory-allocator-dev; then
    mkdir -p "$vma_dir"
    dpkg-deb -x "$work"/libvulkan-memory-allocator-dev_*.deb "$vma_dir"
  else
    echo "setup: warning: could not fetch the Vulkan Memory Allocator header" >&2
  fi
fi

# Mesa 25's software Vulkan driver (lavapipe with descriptor indexing) from the backports suite,
# unpacked into a project-local folder for one extra pass of the renderer's GPU tests; the
# system's Mesa 22.3 stays the default driver.
mesa_dir="$here/.deps/mesa25"
if [ ! -f "$mesa_dir/lvp_icd.json" ]; then
  work="$here/.deps/mesa-apt"
  backports="$codename-backports"
  if fetch_suite_packages "$work" "$backports" mesa-vulkan-drivers/"$backports" \
       libdrm2/"$backports" libdrm-amdgpu1/"$backports"; then
    mkdir -p "$mesa_dir"
    for deb in "$work"/*.deb; do dpkg-deb -x "$deb" "$mesa_dir"; done
    printf '{"file_format_version": "1.0.0", "ICD": {"library_path": "%s", "api_version": "1.3.0"}}\n' \
      "$mesa_dir/usr/lib/x86_64-linux-gnu/libvulkan_lvp.so" > "$mesa_dir/lvp_icd.json"
  else
    echo "setup: warning: could not fetch Mesa 25's lavapipe; its test pass is skipped" >&2
  fi
fi

#!/usr/bin/env bash
# Checks the format of the C and C++ lines changed since the tree was last formatted as a whole
# (the commit named in .ci/format-base): prints what clang-format would make of them and fails if
# that differs. Lines nobody touched are not looked at.
#
#   scripts/check_format.sh          check the working tree (committed and uncommitted changes)
#   scripts/check_format.sh --fix    rewrite the touched lines in place instead
#
# In a clone without that commit (a shallow one) every file is checked whole, which comes to the
# same on a tree that was formatted at that commit.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

# Folders whose sources are written by other programs or kept as they came.
excluded=(':!generated/' ':!.deps/')
extensions=c,h,cpp,hpp,cc,inl

base="$(tr -d '[:space:]' < .ci/format-base)"
if git cat-file -e "$base^{commit}" 2>/dev/null; then
  if [ "${1:-}" = --fix ]; then
    git clang-format --quiet --force --extensions "$extensions" "$base" -- . "${excluded[@]}" || true
    exit 0
  fi
  # This clang-format's git front end exits 0 whether or not it found a difference, so its
  # answer is read: a diff, or one of its two "nothing to change" lines.
  out="$(git clang-format --diff --extensions "$extensions" "$base" -- . "${excluded[@]}")"
  if [ -z "$out" ] || [ "$out" = "no modified files to format" ] ||
    [ "$out" = "clang-format did not modify any files" ]; then
    echo "format: the lines changed since ${base:0:12} are formatted"
    exit 0
  fi
  printf '%s\n' "$out"
  echo "format: the lines above differ from .clang-format; scripts/check_format.sh --fix rewrites them" >&2
  exit 1
fi

echo "format: ${base:0:12} is not in this clone; checking every file whole"
mapfile -t files < <(git ls-files -- '*.c' '*.h' '*.cpp' '*.hpp' '*.cc' '*.inl' "${excluded[@]}")
if [ "${1:-}" = --fix ]; then
  printf '%s\n' "${files[@]}" | xargs -r -n 50 clang-format -i
  exit 0
fi
printf '%s\n' "${files[@]}" | xargs -r -n 50 -P "$(nproc)" clang-format --dry-run --Werror
echo "format: every file is formatted"

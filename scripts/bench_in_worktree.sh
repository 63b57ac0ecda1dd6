#!/usr/bin/env bash
# Builds a bench of this checkout against the program of another worktree (an older commit, a
# branch under work), so that builds are compared on one machine state: copies this
# checkout's bench/ folder into that worktree's (left uncommitted there), configures its
# build/ as test.sh does and builds only the bench's target, then prints the bench's path.
# The bench must compile against that tree's interfaces (check them first).
#   scripts/bench_in_worktree.sh WORKTREE TARGET
# e.g. git worktree add --detach ../tree-846d059 846d059
#      scripts/bench_in_worktree.sh ../tree-846d059 cast_reply_flood_bench
set -euo pipefail
if [ $# -ne 2 ]; then
  sed -n '2,9p' "$0" >&2
  exit 2
fi
here="$(cd "$(dirname "$0")/.." && pwd)"
tree="$(cd "$1" && pwd)"
target="$2"
if [ "$tree" = "$here" ]; then
  echo "$0: $tree is this checkout; build the bench there with cmake --build build --target $target" >&2
  exit 2
fi
cp -r "$here/bench/." "$tree/bench/"
cd "$tree"
. scripts/build_options.sh
cmake -S . -B build -G Ninja "${NORMAL_BUILD_OPTIONS[@]}" >/dev/null
cmake --build build -j 6 --target "$target" >&2
echo "$tree/build/bench/$target"

#!/usr/bin/env bash
# Sets up, builds and starts tolvekcast on this desktop.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -G Ninja -DTVC_BUILD_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)"
exec build/tolvekcast "$@"

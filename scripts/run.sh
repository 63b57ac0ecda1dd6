#!/usr/bin/env bash
# Sets up, builds and starts tolvekcast on this desktop.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
. scripts/build_options.sh
cmake -S . -B build -G Ninja "${NORMAL_BUILD_OPTIONS[@]}" >/dev/null
# The program and what it loads (castview, the capture module); the tests stay configured for
# scripts/test.sh but are not built here.
cmake --build build -j "$(nproc)" --target tolvekcast
exec build/tolvekcast "$@"

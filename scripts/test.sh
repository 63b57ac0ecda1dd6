#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite under a private X display and PulseAudio
# daemon: the normal build's tests (unit, program and rig tests), then the unit tests built
# with ASan+UBSan together with short runs of the fuzz targets, then the unit tests with TSan.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
. scripts/build_options.sh
jobs=$(nproc)
summary=()

configure_and_build() {
  local dir=$1; shift
  local began=$SECONDS
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  build_seconds=$((SECONDS - began))
}

# Runs ctest in a private session, keeps its closing count for the summary at the end.
run_ctest() {
  local name=$1; shift
  local log status=0 began=$SECONDS
  log=$(mktemp)
  "$python" tests/rig/session.py -- ctest --output-on-failure -j "$jobs" "$@" 2>&1 | tee "$log" || status=$?
  local counts
  counts=$(sed -n 's/.*tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\).*/\1 \2/p' "$log" | tail -n 1)
  if [ -z "$counts" ]; then
    summary+=("$name: no ctest summary")
    status=1
  else
    set -- $counts
    summary+=("$name: $(($2 - $1)) passed, $1 failed (build ${build_seconds} s, tests $((SECONDS - began)) s)")
    total_passed=$((total_passed + $2 - $1))
    total_failed=$((total_failed + $1))
  fi
  rm -f "$log"
  return "$status"
}

total_passed=0
total_failed=0
failed=0

configure_and_build build "${NORMAL_BUILD_OPTIONS[@]}"
# The interpreter CMake chose for the tests (cmake/Dependencies.cmake), for the session too.
python=$(sed -n 's/^Python3_EXECUTABLE:FILEPATH=//p' build/CMakeCache.txt)
python=${python:-python3}
run_ctest "normal build" --test-dir build || failed=1

export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
configure_and_build build-asan "${ASAN_BUILD_OPTIONS[@]}"
run_ctest "ASan+UBSan" --test-dir build-asan -L 'unit|fuzz' || failed=1

configure_and_build build-tsan "${TSAN_BUILD_OPTIONS[@]}"
run_ctest "TSan" --test-dir build-tsan -L unit || failed=1

echo
printf '%s\n' "${summary[@]}"
echo "suite: $total_passed passed, $total_failed failed"
exit "$failed"

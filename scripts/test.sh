#!/usr/bin/env bash
# Builds everything and runs every test: the fuzz targets for a bounded number of runs, the
# Win32 syntax check, then the whole CTest suite (tests that need a display or a database start
# their own), and the same suite again built with AddressSanitizer and UndefinedBehaviorSanitizer.
# Each step's time is printed, so a slow run shows where its time went.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
step() {
  local started=$SECONDS
  "$@"
  echo "test.sh: $(basename "$1") took $((SECONDS - started)) s (total $SECONDS s)"
}
step "$root/scripts/install-deps.sh"

step "$root/scripts/fuzz.sh"
step "$root/scripts/check-win32.sh"

step "$root/scripts/build.sh"
build=${TARVO_BUILD_DIR:-$root/build}

# Starts a throw-away PostgreSQL on loopback and exports TARVO_TEST_PG for the server tests.
source "$root/scripts/test-postgres.sh"

step ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 600
step "$root/scripts/test-sanitized.sh"

#!/usr/bin/env bash
# Builds everything and runs every test: the fuzz targets for a bounded number of runs,
# then the whole CTest suite (tests that need a display or a database start their own).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

if [ -f "$root/fuzz/CMakeLists.txt" ]; then
  "$root/scripts/fuzz.sh"
fi

"$root/scripts/build.sh"
build=${TARVO_BUILD_DIR:-$root/build}

if [ -x "$root/scripts/test-postgres.sh" ]; then
  # Starts a throw-away PostgreSQL on loopback and exports TARVO_TEST_PG for the server tests.
  source "$root/scripts/test-postgres.sh"
fi

ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 600
"$root/scripts/test-sanitized.sh"

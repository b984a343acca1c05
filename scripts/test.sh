#!/usr/bin/env bash
# Builds everything and runs every test: the fuzz targets for a bounded number of runs, the
# Win32 syntax check, then the whole CTest suite (tests that need a display or a database start
# their own), and the same suite again built with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

"$root/scripts/fuzz.sh"
"$root/scripts/check-win32.sh"

"$root/scripts/build.sh"
build=${TARVO_BUILD_DIR:-$root/build}

# Starts a throw-away PostgreSQL on loopback and exports TARVO_TEST_PG for the server tests.
source "$root/scripts/test-postgres.sh"

ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 600
"$root/scripts/test-sanitized.sh"

#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer (the "asan" preset of
# CMakePresets.json: gcc, -Og, assertions on, into build-asan/) and runs the whole CTest suite
# there. The test preset makes every finding fatal: a memory error, undefined behaviour or a leak
# in our code aborts the test, and the run fails. Known leaks of third-party libraries are
# suppressed in tests/lsan.supp; our own code is never suppressed there.
# scripts/test.sh calls it after the ordinary suite; run on its own, it starts its own PostgreSQL.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
TARVO_PRESET=asan "$root/scripts/build.sh"
[ -n "${TARVO_TEST_PG:-}" ] || source "$root/scripts/test-postgres.sh"
ctest --preset asan --parallel "$(nproc)"

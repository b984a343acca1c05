#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer (the "asan" preset of
# CMakePresets.json: clang, into build-asan/) and runs the whole CTest suite there. The test
# preset makes every finding fatal: a memory error, undefined behaviour or a leak in our code
# aborts the test, and the run fails. Known leaks of third-party libraries are suppressed in
# tests/lsan.supp; our own code is never suppressed there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
TARVO_PRESET=asan "$root/scripts/build.sh"
ctest --preset asan --parallel "$(nproc)"

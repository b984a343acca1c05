#!/usr/bin/env bash
# Configures and builds the project with a preset of CMakePresets.json: "default" into build/,
# or the one TARVO_PRESET names (asan into build-asan/, fuzz into build-fuzz/).
# TARVO_BUILD_DIR puts the build elsewhere. Arguments, when given, name the targets to build;
# without them the preset's own targets (everything, or fuzz_all) are built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
preset=${TARVO_PRESET:-default}
cd "$root"
if [ -n "${TARVO_BUILD_DIR:-}" ]; then
  cmake --preset "$preset" -B "$TARVO_BUILD_DIR" >/dev/null
  build=(--build "$TARVO_BUILD_DIR")
else
  cmake --preset "$preset" >/dev/null
  build=(--build --preset "$preset")
fi
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake "${build[@]}" --parallel "$(nproc)" "${targets[@]}"

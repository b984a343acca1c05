#!/usr/bin/env bash
# Builds the program and starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" tarvo_remote app tarvo_core
build=${TARVO_BUILD_DIR:-$root/build}
exec "$build/bin/tarvo_remote" "$@"

#!/usr/bin/env bash
# Builds the Debian packages tarvo-remote and tarvo-server from the default build (build/, or
# TARVO_BUILD_DIR) and writes them to dist/ (or the directory given as the first argument).
# The build is brought up to date first; the packages hold stripped copies of its programs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build=${TARVO_BUILD_DIR:-$root/build}
out=$(realpath -m "${1:-$root/dist}")

"$root/scripts/build.sh" tarvo_remote app tarvo_core tarvo_server
mkdir -p "$out"
# cpack keeps its staging tree beside the packages; only the .deb files are of interest.
cpack --config "$build/CPackConfig.cmake" -B "$out"
rm -rf "$out/_CPack_Packages"
ls -1 "$out"/*.deb

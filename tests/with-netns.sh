#!/usr/bin/env bash
# Runs a command in a network namespace of its own with only a loopback interface, so that a
# test may listen on a fixed port (the program's default) without meeting anything else on
# the machine. Where namespaces cannot be made, the command runs as it is.
set -euo pipefail
if unshare -rn true 2>/dev/null; then
  exec unshare -rn sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
echo "with-netns: no network namespace here; running on the shared loopback" >&2
exec "$@"

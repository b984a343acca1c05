#!/usr/bin/env bash
# Runs a command in a network namespace of its own with only a loopback interface, so that a
# test may listen on a fixed port (the program's default) without meeting anything else on
# the machine. It needs the right to make one (root); without it the command runs as it is.
# (A user namespace would do for the network, but a terminal cannot hand out its pty there.)
set -euo pipefail
if unshare -n true 2>/dev/null; then
  exec unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
echo "with-netns: no network namespace here; running on the shared loopback" >&2
exec "$@"

#!/usr/bin/env bash
# Runs a command on a private Xvfb display. TARVO_XVFB_SCREEN overrides the screen size.
#
# The display number is claimed through Xvfb's lock file in /tmp, shared by every network
# namespace: tests run in parallel, each in a namespace of its own, and a number picked by
# -displayfd is only free in the picker's namespace. Two servers with the same number would
# share the socket file /tmp/.X11-unix/XN, and a client in a third namespace would reach the
# wrong one.
set -euo pipefail
screen=${TARVO_XVFB_SCREEN:-1920x1080x24}
xvfb=
trap '[ -z "$xvfb" ] || { kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null; }' EXIT
for number in $(seq 1 500); do
  Xvfb ":$number" -screen 0 "$screen" -nolisten tcp -noreset +extension XTEST \
    +extension DAMAGE +extension XFIXES +extension MIT-SHM 2>/dev/null &
  xvfb=$!
  for _ in $(seq 200); do
    kill -0 $xvfb 2>/dev/null || break
    # Until the lock names this Xvfb, the number's socket file may lead to another server.
    if [ "$(tr -d ' \n' 2>/dev/null <"/tmp/.X$number-lock")" = "$xvfb" ] &&
      xdpyinfo -display ":$number" >/dev/null 2>&1; then
      export DISPLAY=":$number"
      "$@"
      exit $?
    fi
    sleep 0.05
  done
  # Taken by another server (Xvfb exits at once) or never ready.
  kill $xvfb 2>/dev/null || true
  wait $xvfb 2>/dev/null || true
  xvfb=
done
echo "with-xvfb: Xvfb did not start" >&2
exit 1

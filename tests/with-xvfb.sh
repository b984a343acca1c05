#!/usr/bin/env bash
# Runs a command on a private Xvfb display. Xvfb chooses a free display number itself
# (-displayfd), so tests can run in parallel. TARVO_XVFB_SCREEN overrides the screen size.
set -euo pipefail
screen=${TARVO_XVFB_SCREEN:-1920x1080x24}
fdfile=$(mktemp)
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset +extension XTEST \
  +extension DAMAGE +extension XFIXES +extension MIT-SHM 3>"$fdfile" 2>/dev/null &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null; rm -f "$fdfile"' EXIT
for _ in $(seq 100); do
  [ -s "$fdfile" ] && break
  sleep 0.05
done
[ -s "$fdfile" ] || { echo "with-xvfb: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$fdfile")"
"$@"

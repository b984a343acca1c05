#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring that serves
# the Secret Service, so keyring code is tested without touching the user's own keyring.
set -euo pipefail
if [ "${TARVO_IN_KEYRING_SESSION:-}" != 1 ]; then
  export TARVO_IN_KEYRING_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi
# A private home keeps the keyring files away from the real user's.
home=$(mktemp -d)
trap 'kill "${GNOME_KEYRING_PID:-}" 2>/dev/null || true; rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
eval "$(echo -n test | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL GNOME_KEYRING_PID
"$@"

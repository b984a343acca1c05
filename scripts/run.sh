#!/usr/bin/env bash
# Builds the program and starts it together with a local server.
# The server (tarvo_server) keeps its SQLite database in the user's data directory and serves
# the account API on 127.0.0.1:8080, the rendezvous service on UDP 21115 and the relay on TCP
# 21116 (the program's defaults), or on the next free set of ports; it is stopped when the
# program exits. On a first run (no session file yet) the program is pointed at this local
# server; when the rendezvous ports are not the defaults, run.sh says which to enter on the
# settings screen.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build=${TARVO_BUILD_DIR:-$root/build}

# Build only the targets this checkout has.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
available=$(cmake --build "$build" --target help 2>/dev/null | sed -n 's/^\([A-Za-z_]*\): .*/\1/p')
targets=()
for t in tarvo_remote app tarvo_core tarvo_server; do
  grep -qx "$t" <<<"$available" && targets+=("$t")
done
[ ${#targets[@]} -eq 0 ] || "$root/scripts/build.sh" "${targets[@]}"

# The same data directory the program uses.
data=${APPDATA:-${HOME:-${USERPROFILE:-$PWD}}}/tarvo
mkdir -p "$data"

server_pid=""
stop_server() {
  [ -n "$server_pid" ] || return 0
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}
trap stop_server EXIT
trap 'exit 130' INT TERM

server_url=""
if [ -x "$build/bin/tarvo_server" ]; then
  out=$(mktemp)
  for offset in $(seq 0 19); do
    port=$((8080 + offset))
    rendezvous_port=$((21115 + 2 * offset))
    relay_port=$((21116 + 2 * offset))
    metrics_port=$((9180 + offset))
    # Any of the four ports taken: the server exits and the next set is tried.
    "$build/bin/tarvo_server" --listen "127.0.0.1:$port" --db "$data/server.sqlite" \
      --rendezvous-port "$rendezvous_port" --relay-port "$relay_port" \
      --metrics-listen "127.0.0.1:$metrics_port" \
      >"$out" 2>>"$data/server.log" &
    server_pid=$!
    # Either it prints its "listening on" line or it exits (port taken).
    while kill -0 "$server_pid" 2>/dev/null && ! grep -q '^listening on' "$out"; do sleep 0.1; done
    if grep -q '^listening on' "$out"; then
      server_url="http://127.0.0.1:$port"
      break
    fi
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  done
  rm -f "$out"
  if [ -z "$server_url" ]; then
    echo "run.sh: tarvo_server could not start (see $data/server.log)" >&2
  else
    echo "run.sh: tarvo_server on $server_url (database $data/server.sqlite, log $data/server.log)" >&2
    echo "run.sh: rendezvous on UDP 127.0.0.1:$rendezvous_port, relay on TCP 127.0.0.1:$relay_port" >&2
    if [ "$rendezvous_port" != 21115 ]; then
      echo "run.sh: the defaults were taken: enter ID服务端口 $rendezvous_port and 中继端口 $relay_port under 设置 > 服务器配置" >&2
    fi
    session="$data/session.json"
    if [ ! -e "$session" ]; then
      printf '{"token":null,"user":null,"server_url":"%s"}' "$server_url" >"$session"
    elif ! grep -q "\"server_url\":\"$server_url\"" "$session"; then
      echo "run.sh: note: $session points the program at another server; sign in with $server_url to use this one" >&2
    fi
  fi
fi

if [ -x "$build/bin/tarvo_remote" ]; then
  status=0
  "$build/bin/tarvo_remote" "$@" || status=$?
  exit "$status"
elif [ -n "$server_pid" ]; then
  echo "run.sh: this checkout has no tarvo_remote yet; the server keeps running until Ctrl+C" >&2
  wait "$server_pid" || true
else
  echo "run.sh: nothing to run" >&2
  exit 1
fi

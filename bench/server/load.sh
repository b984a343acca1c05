#!/usr/bin/env bash
# Load run of tarvo_server on loopback: requests per second for login and for heartbeat,
# each for a bounded time, against a fresh SQLite database (or the PostgreSQL connection in
# TARVO_BENCH_DB). Usage: bench/server/load.sh [path/to/tarvo_server]
# Environment: TARVO_BENCH_SECONDS (10), TARVO_BENCH_CONNECTIONS (8, heartbeat),
# TARVO_BENCH_LOGIN_CONNECTIONS (4), TARVO_BENCH_THREADS (2).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
server=${1:-$here/../../build/bin/tarvo_server}
seconds=${TARVO_BENCH_SECONDS:-10}
connections=${TARVO_BENCH_CONNECTIONS:-8}
login_connections=${TARVO_BENCH_LOGIN_CONNECTIONS:-4}
threads=${TARVO_BENCH_THREADS:-2}
for tool in wrk curl; do
  command -v "$tool" >/dev/null || { echo "load.sh: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

work=$(mktemp -d)
server_pid=""
cleanup() {
  [ -z "$server_pid" ] || { kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT

"$server" --listen 127.0.0.1:0 --rendezvous-port 0 --relay-port 0 --metrics-listen off --registrations-per-hour 100000 --db "${TARVO_BENCH_DB:-$work/bench.sqlite}" >"$work/out" 2>"$work/log" &
server_pid=$!
for _ in $(seq 100); do
  grep -q '^listening on' "$work/out" 2>/dev/null && break
  sleep 0.1
done
base=$(sed -n 's/^listening on /http:\/\//p' "$work/out")
[ -n "$base" ] || { echo "load.sh: the server did not start:" >&2; cat "$work/log" >&2; exit 1; }

field() { sed -n "s/.*\"$1\":\"\\([^\"]*\\)\".*/\\1/p"; }
register() { # name -> token
  curl -s -X POST -H 'Content-Type: application/json' "$base/api/v1/register" \
    -d "{\"username\":\"$1\",\"email\":\"\",\"password\":\"bench-password\"}" | field token
}
user="bench$RANDOM"
accounts=$((login_connections * 4))
for t in $(seq 0 $((threads - 1))); do
  for n in $(seq 0 $((accounts - 1))); do echo "${user}_${t}_$n"; done
done > "$work/accounts"
export -f register field
export base
xargs -P 4 -I{} bash -c 'register {} >/dev/null' < "$work/accounts"
token=$(register "$user")
device=$(curl -s -X POST -H 'Content-Type: application/json' -H "Authorization: Bearer $token" \
  "$base/api/v1/device/bind" \
  -d '{"uuid":"BENCH000-0000-4000-8000-000000000000","name":"bench","os_type":"linux","hostname":"bench"}' \
  | field device_id)
[ -n "$token" ] && [ -n "$device" ] || { echo "load.sh: could not set up the account" >&2; exit 1; }

report() { grep -E 'Requests/sec|Latency  |50%|99%|Non-2xx|Socket errors|requests in'; }

echo "== login: wrk -t$threads -c$login_connections -d${seconds}s POST /api/v1/login" \
     "($accounts accounts per thread)"
TARVO_BENCH_USER=$user TARVO_BENCH_ACCOUNTS=$accounts \
  wrk -t"$threads" -c"$login_connections" -d"${seconds}s" --timeout 10s --latency \
      -s "$here/login.lua" "$base/api/v1/login" | report
sleep 2 # let sign-ins still being hashed finish before the next run

echo "== heartbeat: wrk -t$threads -c$connections -d${seconds}s POST /api/v1/device/heartbeat"
TARVO_BENCH_BODY="{\"device_id\":\"$device\"}" TARVO_BENCH_TOKEN=$token \
  wrk -t"$threads" -c"$connections" -d"${seconds}s" --latency -s "$here/post.lua" \
      "$base/api/v1/device/heartbeat" | report

#!/usr/bin/env bash
# Sign-in latency while other addresses flood registration: times one correct sign-in alone,
# then again while 9 loopback addresses (127.0.2.1-9) each send 8 registrations at once, and
# counts how the registrations were answered. Usage: bench/server/flood.sh [path/to/tarvo_server]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
server=${1:-$here/../../build/bin/tarvo_server}
command -v curl >/dev/null || { echo "flood.sh: curl is missing (scripts/install-deps.sh)" >&2; exit 1; }

work=$(mktemp -d)
server_pid=""
cleanup() {
  [ -z "$server_pid" ] || { kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT

"$server" --listen 127.0.0.1:0 --rendezvous-port 0 --relay-port 0 --metrics-listen off --db "$work/flood.sqlite" >"$work/out" 2>"$work/log" &
server_pid=$!
for _ in $(seq 100); do
  grep -q '^listening on' "$work/out" 2>/dev/null && break
  sleep 0.1
done
base=$(sed -n 's/^listening on /http:\/\//p' "$work/out")
[ -n "$base" ] || { echo "flood.sh: the server did not start:" >&2; cat "$work/log" >&2; exit 1; }

login() {
  curl -s --interface 127.0.0.1 -w ' %{time_total}' -X POST -H 'Content-Type: application/json' \
    "$base/api/v1/login" -d '{"account":"victor","password":"password1"}' \
    | sed -n 's/.*"code":\([0-9]*\).* \([0-9.]*\)$/code \1 in \2 s/p'
}
curl -s -X POST -H 'Content-Type: application/json' "$base/api/v1/register" \
  -d '{"username":"victor","email":"","password":"password1"}' >/dev/null
echo "sign-in alone: $(login)"

for a in $(seq 1 9); do
  for i in $(seq 1 8); do
    curl -s --interface "127.0.2.$a" -X POST -H 'Content-Type: application/json' \
      "$base/api/v1/register" -d "{\"username\":\"flood${a}x$i\",\"email\":\"\",\"password\":\"password1\"}" \
      | grep -o '"code":[0-9]*' | cut -d: -f2 >>"$work/flood" &
  done
done
sleep 0.2
echo "sign-in during the flood: $(login)"
wait $(jobs -p | grep -v "^$server_pid$") 2>/dev/null || true
echo "registrations answered: $(sort "$work/flood" | uniq -c | awk '{printf "%s x code %s; ", $1, $2}')"

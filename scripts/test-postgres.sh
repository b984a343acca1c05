#!/usr/bin/env bash
# Sourced by scripts/test.sh (never exits): starts a throw-away PostgreSQL 15 cluster that
# listens on 127.0.0.1 only, with trust authentication, on a free port, creates a database and
# exports TARVO_TEST_PG (a postgresql:// URL) so that the server tests also run on PostgreSQL.
# The cluster is stopped and removed when the sourcing shell exits. When it cannot start, it
# prints one line and leaves TARVO_TEST_PG unset: the PostgreSQL tests are then skipped, or fail
# when CI=true, so that CI cannot pass without them.
# Run it directly ("scripts/test-postgres.sh") to check that a cluster can be started here.

tarvo_pg_bin=/usr/lib/postgresql/15/bin
if [ "${CI:-}" = "true" ]; then
  tarvo_pg_without="PostgreSQL tests will fail (CI=true)"
else
  tarvo_pg_without="PostgreSQL tests skipped"
fi

tarvo_pg_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])' \
    2>/dev/null || echo $((20000 + RANDOM % 30000))
}

# Clusters left behind by runs that were killed before their cleanup ran.
tarvo_pg_sweep() {
  local dir pid
  for dir in /tmp/tarvo-pg.*; do
    [ -d "$dir" ] || continue
    pid=$(head -n1 "$dir/data/postmaster.pid" 2>/dev/null || true)
    if [ -z "$pid" ] || ! kill -0 "$pid" 2>/dev/null; then
      rm -rf "$dir"
    fi
  done
}

tarvo_pg_stop() {
  [ -n "${tarvo_pg_dir:-}" ] || return 0
  "${tarvo_pg_runas[@]}" "$tarvo_pg_bin/pg_ctl" -D "$tarvo_pg_dir/data" -m immediate -w stop \
    >/dev/null 2>&1 || true
  rm -rf "$tarvo_pg_dir"
  tarvo_pg_dir=""
}

tarvo_pg_start() {
  if [ ! -x "$tarvo_pg_bin/initdb" ]; then
    echo "test-postgres: PostgreSQL 15 is not installed; $tarvo_pg_without" >&2
    return 1
  fi
  tarvo_pg_runas=()
  if [ "$(id -u)" -eq 0 ]; then
    # The server refuses to run as root.
    if ! id postgres >/dev/null 2>&1; then
      echo "test-postgres: no postgres user to run the cluster as; $tarvo_pg_without" >&2
      return 1
    fi
    tarvo_pg_runas=(runuser -u postgres --)
  fi
  tarvo_pg_sweep
  tarvo_pg_dir=$(mktemp -d /tmp/tarvo-pg.XXXXXX) || return 1
  [ "$(id -u)" -ne 0 ] || chown postgres: "$tarvo_pg_dir"
  if ! "${tarvo_pg_runas[@]}" "$tarvo_pg_bin/initdb" -D "$tarvo_pg_dir/data" -U postgres \
       -A trust -E UTF8 --no-sync >"$tarvo_pg_dir/initdb.log" 2>&1; then
    echo "test-postgres: initdb failed ($(tail -n1 "$tarvo_pg_dir/initdb.log")); $tarvo_pg_without" >&2
    tarvo_pg_stop
    return 1
  fi
  local port attempt
  for attempt in 1 2 3; do
    port=$(tarvo_pg_free_port)
    if "${tarvo_pg_runas[@]}" "$tarvo_pg_bin/pg_ctl" -D "$tarvo_pg_dir/data" -l "$tarvo_pg_dir/server.log" \
         -w -t 30 -o "-c listen_addresses=127.0.0.1 -p $port -k $tarvo_pg_dir -c fsync=off -c synchronous_commit=off -c full_page_writes=off" \
         start >/dev/null 2>&1; then
      break
    fi
    port=""
  done
  if [ -z "$port" ] || ! "${tarvo_pg_runas[@]}" "$tarvo_pg_bin/createdb" -h 127.0.0.1 -p "$port" \
       -U postgres tarvo_test >/dev/null 2>&1; then
    echo "test-postgres: the cluster did not start ($(tail -n1 "$tarvo_pg_dir/server.log" 2>/dev/null)); $tarvo_pg_without" >&2
    tarvo_pg_stop
    return 1
  fi
  export TARVO_TEST_PG="postgresql://postgres@127.0.0.1:$port/tarvo_test"
  echo "test-postgres: PostgreSQL 15 on 127.0.0.1:$port for the server tests" >&2
}

unset TARVO_TEST_PG
tarvo_pg_dir=""
if tarvo_pg_start; then
  # Keep whatever exit trap the sourcing script already has.
  tarvo_pg_previous_trap=$(trap -p EXIT | sed -E "s/^trap -- '(.*)' EXIT$/\1/")
  trap "tarvo_pg_stop; ${tarvo_pg_previous_trap:-:}" EXIT
fi
true

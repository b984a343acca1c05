#!/usr/bin/env bash
# Builds the two Debian packages from an already built tree, checks them the way Debian's tools
# do, unpacks them into a scratch root and runs what is in there: the server signs a new user in,
# the program answers --version and, on its own Xvfb, shows its first screen with the application
# library and the native core it was packaged with.
#
# Usage: test_packages.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$1
source=$2
version=$3

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
for tool in cpack dpkg-deb dpkg-shlibdeps lintian desktop-file-validate appstreamcli systemd-analyze curl \
  Xvfb xwininfo ip; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# --- build and check the packages --------------------------------------------------------------
cpack --config "$build/CPackConfig.cmake" -B "$work/dist" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
remote_deb=$(echo "$work"/dist/tarvo-remote_"$version"_*.deb)
server_deb=$(echo "$work"/dist/tarvo-server_"$version"_*.deb)
[ -f "$remote_deb" ] || fail "no tarvo-remote package: $(ls "$work/dist")"
[ -f "$server_deb" ] || fail "no tarvo-server package: $(ls "$work/dist")"

# Errors fail; warnings are shown for whoever reads the log.
lintian --fail-on error --tag-display-limit 0 "$remote_deb" "$server_deb" || fail "lintian found errors"

# The shared libraries are found by dpkg-shlibdeps; the rest is named by hand.
remote_depends=$(dpkg-deb -f "$remote_deb" Depends)
server_depends=$(dpkg-deb -f "$server_deb" Depends)
for wanted in libqt6widgets6 libqt6network6 libc6 fonts-material-design-icons-iconfont; do
  grep -q "\b$wanted\b" <<<"$remote_depends" || fail "tarvo-remote does not depend on $wanted: $remote_depends"
done
for wanted in libqt6httpserver6 libqt6sql6 libsodium23 libqt6sql6-sqlite; do
  grep -q "\b$wanted\b" <<<"$server_depends" || fail "tarvo-server does not depend on $wanted: $server_depends"
done
dpkg-deb --ctrl-tarfile "$server_deb" | tar -xO ./conffiles | grep -qx /etc/tarvo-server/tarvo-server.conf \
  || fail "the server's configuration file is not a conffile"

root=$work/root
dpkg-deb -x "$remote_deb" "$root"
dpkg-deb -x "$server_deb" "$root"
desktop-file-validate "$root/usr/share/applications/tarvo-remote.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/example.tarvo.remote.metainfo.xml" \
  || fail "appstreamcli validate"
unit=$root/usr/lib/systemd/system/tarvo-server.service
grep -qx 'ExecStart=/usr/bin/tarvo_server .*' "$unit" || fail "the unit does not start /usr/bin/tarvo_server"
grep -qx 'EnvironmentFile=-/etc/tarvo-server/tarvo-server.conf' "$unit" || fail "the unit does not read the configuration"
# Verified against the unpacked root, so that the program the unit starts is the packaged one.
systemd-analyze verify --man=no --recursive-errors=no --root="$root" /usr/lib/systemd/system/tarvo-server.service \
  || fail "systemd-analyze verify"

# --- the unpacked server signs a new user in ---------------------------------------------------
"$root/usr/bin/tarvo_server" --listen 127.0.0.1:0 --db "$work/server.sqlite" --rendezvous-port 0 --relay-port 0 \
  --metrics-listen 127.0.0.1:0 >"$work/server.out" 2>"$work/server.err" &
pids+=($!)
for _ in $(seq 300); do
  grep -q '^listening on' "$work/server.out" && break
  kill -0 "${pids[-1]}" 2>/dev/null || break
  sleep 0.1
done
api=$(sed -n 's/^listening on \(.*\)$/http:\/\/\1/p' "$work/server.out")
[ -n "$api" ] || { cat "$work/server.err" >&2; fail "the unpacked server did not start"; }
metrics=$(sed -n 's|.*/healthz and /metrics on \([0-9.]*:[0-9]*\).*|http://\1|p' "$work/server.err")
post() { curl -sS --max-time 30 -H 'Content-Type: application/json' "$api/api/v1/$1" -d "$2"; }
registered=$(post register '{"username":"packaged","email":"","password":"password1"}')
grep -q '"code":0' <<<"$registered" || fail "registration: $registered"
signed_in=$(post login '{"account":"packaged","password":"password1"}')
grep -q '"code":0' <<<"$signed_in" && grep -q '"token":"[^"]' <<<"$signed_in" || fail "sign-in: $signed_in"
[ -n "$metrics" ] || fail "the server did not say where /healthz is: $(cat "$work/server.err")"
[ "$(curl -sS --max-time 30 "$metrics/healthz")" = ok ] || fail "/healthz of the unpacked server"

# --- the unpacked program ----------------------------------------------------------------------
mkdir -m 0700 "$work/home"
export HOME=$work/home APPDATA=$work/home XDG_RUNTIME_DIR=$work/home
unset LD_LIBRARY_PATH
program=$root/usr/bin/tarvo_remote
[ -L "$program" ] || fail "/usr/bin/tarvo_remote is not the symlink into /usr/lib/tarvo-remote"
printed=$(env -u DISPLAY -u WAYLAND_DISPLAY "$program" --version) || fail "--version without a display"
grep -q "^tarvo_remote ${version%.*}" <<<"$printed" || fail "--version printed: $printed"

# On a display of its own it shows its first screen (the login, with no saved session) with
# app.so from beside the unpacked program, then shares the screen, which takes the native core
# from beside app.so. Nothing else puts these libraries on the search path: the build tree's
# copies sit in its bin/data, where no loader looks.
run_program() { # log, arguments...; runs the program until the log has every line of $wanted
  local log=$1
  shift
  QT_QPA_PLATFORM=xcb QT_LOGGING_RULES='tarvo.*.debug=true' "$program" "$@" >"$log" 2>&1 &
  local pid=$! seen=""
  for _ in $(seq 300); do
    seen=yes
    while IFS= read -r line; do
      grep -qF -- "$line" "$log" || seen=""
    done <<<"$wanted"
    [ -n "$seen" ] && [ -n "$window" ] && ! xwininfo -root -children | grep -q "\"$window\"" && seen=""
    [ -n "$seen" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  [ -n "$seen" ] || { echo "wanted:" >&2; echo "$wanted" >&2; echo "got:" >&2; cat "$log" >&2; return 1; }
}
on_display() {
  window="TARVO Remote" wanted='gate shows "loginPage"
application library loaded from "'"$root"'/usr/lib/tarvo-remote/data/app.so"' \
    run_program "$work/first-screen.log" || { echo "no first screen" >&2; return 1; }
  # Sharing listens on every interface: only where this machine's network is out of reach.
  if ip -o link show | grep -qv ': lo:'; then
    echo "not in a network namespace of its own: the shared screen is not tried" >&2
    return 0
  fi
  window="" wanted='bound libtarvo_core.so
sharing on port ' run_program "$work/share.log" --share || { echo "no shared screen" >&2; return 1; }
  ! grep -q 'without a picture' "$work/share.log" || { cat "$work/share.log" >&2; return 1; }
}
export -f run_program on_display
export program root work
"$source/tests/with-xvfb.sh" bash -c on_display || fail "the unpacked program"
echo "packages $(basename "$remote_deb") and $(basename "$server_deb") built, checked and run"

#!/usr/bin/env bash
# The plugin's main job end to end on the Oracle stand-in: sets the machine up, builds, starts
# the plugin under the host emulator (tools/host_emulator), initialises it, creates a user, opens
# a session as that user, rotates its password, deletes it (its session is killed) and shuts
# the plugin down, each step printed. BUILD_DIR chooses the build folder (default: build).
# Secrets (the administrator's and the user's passwords) are generated here and never printed.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"

bash scripts/setup.sh
echo "== building in $build (the first build takes a few minutes)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
mkdir -p "$build"
if ! cmake --build "$build" -j "$(nproc)" --target oracle-database-plugin plugin-host \
  oracle_standin oracle_standin_ctl >"$build/demo-build.log" 2>&1; then
  tail -n 40 "$build/demo-build.log"
  exit 1
fi
printf '   %s\n' "$(tail -n 1 "$build/demo-build.log")"

work="$(mktemp -d "${TMPDIR:-/tmp}/plugin-demo.XXXXXX")"
login_pid=""
host_pid=""
host_in=""
listener_pid=""
cleanup() {
  set +e
  if [ -n "$listener_pid" ] && kill -0 "$listener_pid" 2>/dev/null; then
    kill "$listener_pid"
    wait "$listener_pid" 2>/dev/null
  fi
  if [ -n "$login_pid" ] && kill -0 "$login_pid" 2>/dev/null; then
    kill "$login_pid"
    wait "$login_pid" 2>/dev/null
  fi
  if [ -n "$host_pid" ] && kill -0 "$host_pid" 2>/dev/null; then
    # End of input makes the host emulator shut the plugin down; force it only if it hangs.
    [ -n "$host_in" ] && eval "exec $host_in>&-"
    for _ in $(seq 100); do kill -0 "$host_pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$host_pid" 2>/dev/null && kill "$host_pid"
    wait "$host_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

step() { printf '\n== %s\n' "$*"; }
say() { printf '   %s\n' "$*"; }
die() { printf '   FAILED: %s\n' "$*"; [ -s "$work/plugin.log" ] && tail -n 5 "$work/plugin.log"; exit 1; }
indent() { sed 's/^/   | /'; }
secret() { openssl rand -hex 16; }  # 32 hex digits: no quote or control character

ctl="$build/tools/oracle_standin/oracle-standin-ctl"
export ORACLE_STANDIN_ENABLE=1
export ORACLE_STANDIN_STATE="$work/state.json"
# ORACLE_DRIVER_PATH=network: no client library is selected, and the plugin's own network
# driver reaches the stand-in through its listener. Otherwise the stand-in's client library.
network=""
if [ "${ORACLE_DRIVER_PATH:-}" = network ]; then
  network=1
else
  export ORACLE_CLIENT_LIBRARY="$PWD/$build/tools/oracle_standin/libclntsh.so"
  case "$build" in /*) ORACLE_CLIENT_LIBRARY="$build/tools/oracle_standin/libclntsh.so" ;; esac
fi

step "stand-in database"
admin_password="$(secret)"
(umask 077 && printf '{"admin": {"username": "SYSTEM", "password": "%s"}, "sleep_scale": 0}\n' \
  "$admin_password" >"$ORACLE_STANDIN_STATE")
say "state file $ORACLE_STANDIN_STATE"
say "administrator SYSTEM with a password generated for this run (not shown)"
address="localhost:1521/XEPDB1"
if [ -n "$network" ]; then
  step "the stand-in's Oracle Net listener (no client library is selected)"
  "$ctl" serve --port 0 >"$work/listener.out" 2>"$work/listener.log" &
  listener_pid=$!
  for _ in $(seq 300); do grep -q "listening on" "$work/listener.out" && break; sleep 0.1; done
  port="$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/listener.out")"
  [ -n "$port" ] || die "the listener did not start: $(cat "$work/listener.log")"
  address="127.0.0.1:$port/XEPDB1"
  say "listening on 127.0.0.1:$port"
fi

step "starting the plugin under the host emulator"
coproc HOST { exec "$build/bin/plugin-host" --show-stderr --multiplex-id demo --calls \
  "$build/bin/oracle-database-plugin" 2>"$work/plugin.log"; }
host_pid=$HOST_PID
host_in=${HOST[1]}
host_out=${HOST[0]}
while :; do
  IFS= read -r -t 30 line <&"$host_out" || die "no answer from the host emulator"
  say "$line"
  case "$line" in
    *FAILED*) die "the plugin did not start" ;;
    "multiplex id:"*) break ;;
  esac
done
for _ in $(seq 100); do grep -q "oracle access path" "$work/plugin.log" && break; sleep 0.1; done
path_line="$(grep '"oracle access path"' "$work/plugin.log" | grep -o '"path":"[^"]*"' | head -n 1)"
say "oracle access path: ${path_line:-not logged}"

# call METHOD JSON: sends one call and leaves its reply line in $reply; OK replies return 0.
call() {
  printf '%s %s\n' "$1" "$2" >&"$host_in"
  IFS= read -r -t 30 reply <&"$host_out" || die "no reply to $1"
  [[ "$reply" == *": OK"* ]]
}
# expect_ok METHOD JSON: the call must succeed; prints its reply line.
expect_ok() { call "$@" || die "$reply"; say "$reply"; }

step "Initialize (verifying the connection)"
expect_ok Database/Initialize "$(printf '{"config_data": {
  "connection_url": "{{username}}/{{password}}@%s",
  "username": "system", "password": "%s"}, "verify_connection": true}' "$address" "$admin_password" |
  tr -d '\n')"

step "NewUser (display name \"demo\", role \"app\")"
password="$(secret)"
expect_ok Database/NewUser "$(printf '{"username_config": {"display_name": "demo", "role_name": "app"},
  "password": "%s", "statements": {"Commands": [
  "CREATE USER {{name}} IDENTIFIED BY \\"{{password}}\\"", "GRANT CONNECT, CREATE SESSION TO {{name}}"]}}' \
  "$password" | tr -d '\n')"
user="$(sed -n 's/.*"username":"\([^"]*\)".*/\1/p' <<<"$reply")"
[ -n "$user" ] || die "no username in the reply"
say "generated username: $user"
say "the stand-in now holds:"
"$ctl" show | indent

step "a session as $user"
"$ctl" login "$user" "$password" >"$work/login.out" 2>&1 &
login_pid=$!
for _ in $(seq 100); do grep -q "session" "$work/login.out" && break; sleep 0.1; done
grep -q "open" "$work/login.out" || die "login: $(cat "$work/login.out")"
indent <"$work/login.out"
"$ctl" show | sed -n '/^sessions:/,$p' | indent

step "UpdateUser: a new password (default rotation statement)"
old_password="$password"
password="$(secret)"
expect_ok Database/UpdateUser "$(printf '{"username": "%s", "password": {"new_password": "%s"}}' \
  "$user" "$password")"
old_check="$("$ctl" check "$user" "$old_password" 2>&1)" && die "the old password still logs in"
say "old password: $old_check"
new_check="$("$ctl" check "$user" "$password" 2>&1)" || die "the new password: $new_check"
say "new password: $new_check"

step "DeleteUser (its sessions are killed first)"
expect_ok Database/DeleteUser "$(printf '{"username": "%s"}' "$user")"
for _ in $(seq 100); do kill -0 "$login_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$login_pid" 2>/dev/null && die "the session of $user is still open"
wait "$login_pid" || true
login_pid=""
say "the session holder reports:"
tail -n 1 "$work/login.out" | indent
say "the stand-in now holds:"
shown="$("$ctl" show)"
indent <<<"$shown"
grep -q "$user" <<<"$shown" && die "$user is still there"

step "shutting the plugin down"
eval "exec $host_in>&-"
host_in=""
while IFS= read -r -t 30 line <&"$host_out"; do say "$line"; done
status=0
wait "$host_pid" || status=$?
host_pid=""
if [ "$status" -ne 0 ]; then
  say "host emulator exit status $status"
  exit "$status"
fi
printf '\n== done: user created, rotated and dropped; the plugin exited cleanly\n'

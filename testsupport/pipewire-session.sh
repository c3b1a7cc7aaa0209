#!/usr/bin/env bash
# Runs COMMAND... inside a PipeWire session of its own: a private D-Bus
# session bus, pipewire, wireplumber and pipewire-pulse, all in a fresh
# runtime directory, so nothing of the machine's own audio or video is seen
# or touched. Everything started here is stopped again by process id, in
# reverse order, however COMMAND ends (also on failure, a signal or a
# time-out of the test runner), and the directory goes with it.
#
# COMMAND sees QV_PIPEWIRE_SESSION (the runtime directory) once the session
# answers. When one of the programs is not installed, COMMAND runs without a
# session and with QV_PIPEWIRE_MISSING naming what is missing, so its tests
# can skip with that message. Exits with COMMAND's status.
set -u

if (($# == 0)); then
  echo "usage: pipewire-session.sh COMMAND [ARG...]" >&2
  exit 2
fi

missing=()
for tool in dbus-daemon pipewire wireplumber pipewire-pulse pw-cli pactl; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if ((${#missing[@]})); then
  export QV_PIPEWIRE_MISSING="${missing[*]} (install them with scripts/setup.sh)"
  "$@"
  exit $?
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/qv-pipewire.XXXXXX")
chmod 700 "$dir"
pids=()

stop_session() {
  local i pid
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[i]}
    kill -TERM "$pid" 2>/dev/null || continue
    for _ in $(seq 40); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf "$dir"
}
trap stop_session EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

export XDG_RUNTIME_DIR=$dir XDG_CONFIG_HOME=$dir/config XDG_STATE_HOME=$dir/state
export DBUS_SESSION_BUS_ADDRESS=unix:path=$dir/bus
unset PULSE_SERVER PIPEWIRE_REMOTE PIPEWIRE_NODE PULSE_SINK
mkdir -p "$XDG_CONFIG_HOME" "$XDG_STATE_HOME"

# Polls `$@` every 50 ms for up to 10 s, each try bounded to 1 s.
wait_until() {
  for _ in $(seq 200); do
    timeout 1 "$@" >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  echo "pipewire-session: no answer from: $*" >&2
  return 1
}

# What the session's programs said, for a session that did not come up.
show_logs() {
  local log
  for log in "$dir"/*.log; do
    [ -s "$log" ] || continue
    echo "--- ${log##*/} (last lines)" >&2
    tail -n 20 "$log" >&2
  done
}

dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" >"$dir/dbus.log" 2>&1 &
pids+=($!)
wait_until test -S "$dir/bus" || exit 1
pipewire >"$dir/pipewire.log" 2>&1 &
pids+=($!)
# For tests that stop the daemon for a moment, as a busy machine does.
export QV_PIPEWIRE_DAEMON_PID=$!
wait_until pw-cli info 0 || { show_logs; exit 1; }
wireplumber >"$dir/wireplumber.log" 2>&1 &
pids+=($!)
pipewire-pulse >"$dir/pipewire-pulse.log" 2>&1 &
pids+=($!)
if ! wait_until pactl info; then
  # Once seen on a busy machine: the pulse server never answered. It gets
  # one more start before the session is given up.
  show_logs
  kill -TERM "${pids[-1]}" 2>/dev/null
  wait "${pids[-1]}" 2>/dev/null
  unset 'pids[-1]'
  pipewire-pulse >"$dir/pipewire-pulse.log" 2>&1 &
  pids+=($!)
  wait_until pactl info || { show_logs; exit 1; }
fi

export QV_PIPEWIRE_SESSION=$dir
"$@"
exit $?

#!/bin/sh
# Runs a command on a private D-Bus session of its own, with a temporary home, so that what it
# puts on the bus (a test notification server) reaches no desktop.
set -eu
home=$(mktemp -d "${TMPDIR:-/tmp}/tolvanmere-bus-XXXXXX")
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_STATE_HOME="$home/state" \
  XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 0700 "$XDG_RUNTIME_DIR"
dbus-run-session -- "$@"

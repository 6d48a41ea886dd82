#!/bin/sh
# Runs a command with a Secret Service of its own: a private D-Bus session and a gnome-keyring
# daemon whose login keyring lives in a temporary home (the daemon makes one only for a
# non-empty password).
set -eu
home=$(mktemp -d "${TMPDIR:-/tmp}/tolvanmere-keyring-XXXXXX")
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 0700 "$XDG_RUNTIME_DIR"
dbus-run-session -- sh -c '
  printf tolvanmere-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$@"' keyring "$@"

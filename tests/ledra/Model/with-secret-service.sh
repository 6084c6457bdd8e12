#!/bin/sh
# Runs the given command on a private session bus with an unlocked gnome-keyring
# (secrets component only) in a temporary home.
set -eu
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 0700 "$XDG_RUNTIME_DIR"
exec dbus-run-session -- sh -c '
  # A non-empty password: an empty one leaves no login collection.
  printf "ledra-test-password" | gnome-keyring-daemon --unlock --daemonize --components=secrets >/dev/null
  exec "$@"' sh "$@"

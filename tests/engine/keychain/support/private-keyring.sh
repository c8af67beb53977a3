#!/bin/sh
# Runs a command against a Secret Service of its own: a fresh HOME, a private
# session bus and gnome-keyring-daemon (secrets only), unlocked with a password
# on its standard input. Nothing of the user's own keyring is touched.
set -u
home=$(mktemp -d "${TMPDIR:-/tmp}/kestrion-keyring.XXXXXX") || exit 1
trap 'rm -rf "$home"' EXIT INT TERM
mkdir -p "$home/run" && chmod 700 "$home/run"
HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_DATA_HOME="$home/.local/share" \
XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" \
dbus-run-session -- sh -c '
    printf "%s" "kestrion keyring test" |
        gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
    daemon=$!
    # The daemon serves once it owns its name on the bus; wait for that, briefly.
    tries=0
    until dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true; do
        tries=$((tries + 1))
        if [ "$tries" -gt 200 ]; then
            echo "private-keyring: the Secret Service did not start" >&2
            kill "$daemon" 2>/dev/null
            exit 77
        fi
        sleep 0.05
    done
    "$@"
    status=$?
    kill "$daemon" 2>/dev/null
    wait "$daemon" 2>/dev/null
    exit $status
' sh "$@"

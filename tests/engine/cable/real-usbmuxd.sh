#!/usr/bin/env bash
# Runs a command beside Debian's usbmuxd, started with no device inside a
# private mount and pid namespace whose run folder is a fresh tmpfs, so a daemon
# of the machine is never touched and nothing outlives the command.
# Exit code 77: namespaces (or the daemon) are not available here.
set -euo pipefail
# The daemon lives in /usr/sbin, which an ordinary user's PATH leaves out.
PATH="$PATH:/usr/sbin:/sbin"
if [ "${KESTRION_IN_MUXNS:-}" != "1" ]; then
  if ! command -v usbmuxd >/dev/null 2>&1; then
    echo "real-usbmuxd: usbmuxd is not installed" >&2
    exit 77
  fi
  if ! unshare --mount --pid --fork true 2>/dev/null; then
    echo "real-usbmuxd: cannot make a mount namespace here" >&2
    exit 77
  fi
  exec env KESTRION_IN_MUXNS=1 unshare --mount --pid --fork --kill-child --mount-proc "$0" "$@"
fi

mount --make-rprivate /
# /var/run is /run on Debian; mounting through the link covers both layouts.
mount -t tmpfs tmpfs /var/run
log=$(mktemp /tmp/kestrion-usbmuxd.XXXXXX)
usbmuxd -f -U root >"$log" 2>&1 &
daemon=$!
for _ in $(seq 1 100); do
  [ -S /var/run/usbmuxd ] && break
  sleep 0.05
done
if [ ! -S /var/run/usbmuxd ]; then
  echo "real-usbmuxd: the daemon made no socket" >&2
  cat "$log" >&2
  kill "$daemon" 2>/dev/null || true
  rm -f "$log"
  exit 1
fi

status=0
"$@" || status=$?
kill "$daemon" 2>/dev/null || true
wait "$daemon" 2>/dev/null || true
rm -f "$log"
exit "$status"

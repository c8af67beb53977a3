#!/usr/bin/env bash
# The real program's start with a settings file of KEYS keys (50,000 by default):
# the time from its launch to the engine's first state change in its log, on an
# X server of its own (Xvfb) with its own folders, then the end by SIGTERM.
#   bench/defaults/start.sh [BUILD_DIR]      (KEYS, RUNS: 3)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
program="$build/Kestrion/app/kestrion"
keys=${KEYS:-50000}
runs=${RUNS:-3}
[ -x "$program" ] || { echo "start.sh: $program is not built" >&2; exit 1; }
command -v Xvfb >/dev/null || { echo "start.sh: Xvfb is not installed" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrion-start-bench.XXXXXX")
xvfb=
trap '[ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
for n in $(seq 150 199); do [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break; done
Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 1 100); do [ -S "/tmp/.X11-unix/X$n" ] && break; sleep 0.05; done

settings=$(python3 -c '
import json, sys
keys = int(sys.argv[1])
values = {"cable.known.%d" % i: "00112233aabbccdd%d" % i for i in range(keys)}
values["installation.finie"] = True
print(json.dumps(values, indent=2, sort_keys=True))' "$keys")
echo "start.sh: $keys keys, $(printf '%s\n' "$settings" | wc -c) bytes of settings, $runs runs"
for run in $(seq 1 "$runs"); do
  rm -rf "$work/run" && mkdir -p "$work/run/config/kestrion" "$work/run/runtime" && chmod 700 "$work/run/runtime"
  printf '%s\n' "$settings" >"$work/run/config/kestrion/defaults.json"
  log="$work/run/state/kestrion/moteur-mac.log"
  start=$(date +%s%N)
  env HOME="$work/run" XDG_CONFIG_HOME="$work/run/config" XDG_STATE_HOME="$work/run/state" \
    XDG_DATA_HOME="$work/run/data" XDG_RUNTIME_DIR="$work/run/runtime" DISPLAY=":$n" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" USBMUXD_SOCKET_ADDRESS="UNIX:$work/no-usbmuxd" \
    "$program" >"$work/run/out.txt" 2>&1 &
  pid=$!
  until grep -q 'état : stopped → searching' "$log" 2>/dev/null; do
    kill -0 "$pid" 2>/dev/null || { echo "start.sh: the program ended" >&2; cat "$work/run/out.txt" >&2; exit 1; }
    sleep 0.01
  done
  up=$(($(date +%s%N) - start))
  peak=$(awk '/VmHWM/ {print $2 " " $3}' "/proc/$pid/status")
  kill -TERM "$pid"
  stop=$(date +%s%N)
  wait "$pid" || true
  echo "run $run: engine searching after $((up / 1000000)) ms, ended $((($(date +%s%N) - stop) / 1000000)) ms after SIGTERM, peak RSS $peak"
done

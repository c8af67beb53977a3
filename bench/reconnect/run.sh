#!/usr/bin/env bash
# Reconnection soak: the real program on an X server of its own, a simulated
# screen behind the fake multiplexer daemon, and CYCLES rounds of
# plug → session (a few video frames received) → unplug. The program's resident
# memory (VmRSS of /proc/<pid>/status) is read after each round and printed
# after rounds 1, 10 and the last, with the verdict against the targets:
# after 10 rounds at most 1.5× after the first, after the last within 20 % of
# after 10.
#   bench/reconnect/run.sh [BUILD_DIR]
#   CYCLES   rounds (default 200)
#   FRAMES   video frames the screen receives per round (default 5)
#   X_SERVER     xorg (the dummy driver; the default as root) or xvfb
#   SCREEN_MODE  extend (the default on Xorg) or mirror (the default on Xvfb)
# Exit status 0 when every round reached its frames and the targets hold.
set -euo pipefail

build=${1:-build}
cycles=${CYCLES:-200}
frames=${FRAMES:-5}
root=$(cd "$(dirname "$0")/../.." && pwd)
# Extend mode needs an output to light the virtual display on: Xorg's dummy
# driver (root only); Xvfb has none, so there the screen mirrors.
if [ "$(id -u)" = 0 ] && [ -e /usr/lib/xorg/modules/drivers/dummy_drv.so ] &&
   { command -v Xorg >/dev/null 2>&1 || [ -x /usr/lib/xorg/Xorg ]; }; then
  server=${X_SERVER:-xorg}
else
  server=${X_SERVER:-xvfb}
fi
case "$server" in xorg) mode=${SCREEN_MODE:-extend} ;; xvfb) mode=${SCREEN_MODE:-mirror} ;;
  *) echo "reconnect: X_SERVER is xorg or xvfb" >&2; exit 2 ;; esac
program="$build/Kestrion/app/kestrion"
tools="$build/tools"
for exe in "$program" "$tools/fake-usbmuxd/fake-usbmuxd" "$tools/screen-sim/screen-sim"; do
  [ -x "$exe" ] || { echo "reconnect: $exe is missing; build first (make)" >&2; exit 1; }
done
case "$cycles" in ''|*[!0-9]*|0) echo "reconnect: CYCLES must be a whole number above 0" >&2; exit 2 ;; esac
case "$frames" in ''|*[!0-9]*|0) echo "reconnect: FRAMES must be a whole number above 0" >&2; exit 2 ;; esac
[ "$server" = xorg ] || command -v Xvfb >/dev/null 2>&1 || { echo "reconnect: Xvfb is missing (scripts/install-deps)" >&2; exit 1; }

run=$(mktemp -d "${TMPDIR:-/tmp}/kestrion-reconnect.XXXXXX")
pids=()
app=
cleanup() {
  exec 3>&- 4>&- 2>/dev/null || true
  if [ -n "$app" ]; then kill -TERM "$app" 2>/dev/null || true; wait "$app" 2>/dev/null || true; fi
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

export XDG_STATE_HOME="$run/state" XDG_CONFIG_HOME="$run/config" XDG_DATA_HOME="$run/data"
export XDG_RUNTIME_DIR="$run/runtime" DBUS_SESSION_BUS_ADDRESS="unix:path=$run/no-bus"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
log="$XDG_STATE_HOME/kestrion/moteur-mac.log"

wait_for() { # seconds, then a command that succeeds when ready
  local limit=$(( $1 * 50 )); shift
  for _ in $(seq 1 "$limit"); do "$@" 2>/dev/null && return 0; sleep 0.02; done
  return 1
}

# The server takes the first free display number itself and writes it to fd 5.
xorg=$(command -v Xorg || echo /usr/lib/xorg/Xorg)
if [ "$server" = xorg ]; then
  mkdir -p "$run/xorg.conf.d"
  setsid "$xorg" -displayfd 5 -config "$root/tests/support/xorg-dummy.conf" -configdir "$run/xorg.conf.d" -keeptty \
    -novtswitch -noreset -nolisten tcp -logfile "$run/xorg.log" >"$run/xorg.out" 2>&1 5>"$run/display" &
else
  setsid Xvfb -displayfd 5 -screen 0 1920x1080x24 -noreset -nolisten tcp >"$run/xvfb.log" 2>&1 5>"$run/display" &
fi
pids+=($!)
wait_for 10 grep -q '^[0-9]' "$run/display" || { echo "reconnect: the X server did not start (see $run)" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$run/display")"
if command -v tint2 >/dev/null 2>&1; then setsid tint2 >"$run/tint2.log" 2>&1 & pids+=($!); fi

mkfifo "$run/mux.in" "$run/sim.in"
setsid "$tools/fake-usbmuxd/fake-usbmuxd" --socket "$run/usbmuxd.sock" <"$run/mux.in" >"$run/usbmuxd.out" 2>&1 &
pids+=($!)
exec 3>"$run/mux.in"
wait_for 5 grep -q '^ready' "$run/usbmuxd.out" || { echo "reconnect: the fake daemon did not start" >&2; exit 1; }
setsid "$tools/screen-sim/screen-sim" --cable-port 0 --mode "$mode" --area 1280x800 --no-decode \
  <"$run/sim.in" >"$run/screen.jsonl" 2>"$run/screen.err" 3>&- &
pids+=($!)
exec 4>"$run/sim.in"
port=
for _ in $(seq 1 500); do
  port=$(sed -n 's/.*"event":"listening","link":"cable".*"port":\([0-9]*\).*/\1/p' "$run/screen.jsonl" | head -n1)
  [ -n "$port" ] && break
  sleep 0.02
done
[ -n "$port" ] || { echo "reconnect: the simulated screen did not start" >&2; cat "$run/screen.err" >&2; exit 1; }
echo "connect 1 forward $port" >&3

export USBMUXD_SOCKET_ADDRESS="UNIX:$run/usbmuxd.sock"
setsid "$program" >"$run/kestrion.out" 2>&1 3>&- 4>&- &
app=$!
wait_for 20 grep -q 'moteur : démarrage' "$log" || { echo "reconnect: kestrion did not start ($run)" >&2; exit 1; }

rss() { awk '/^VmRSS:/ {print $2}' "/proc/$app/status"; }
threads() { awk '/^Threads:/ {print $2}' "/proc/$app/status"; }
fds() { ls "/proc/$app/fd" | wc -l; }
frames_seen() { grep -c '"type":"videoFrame"' "$run/screen.jsonl" || true; }

echo "reconnect: $cycles rounds of plug → $frames frames → unplug, $mode mode on $server (run folder $run)"
printf 'round\trss_kib\tthreads\tfds\tseconds\n' >"$run/rss.tsv"
declare -A at
failed=0
start=$SECONDS
for round in $(seq 1 "$cycles"); do
  t0=$SECONDS
  before=$(frames_seen)
  echo "attach 1 SOAKSCREEN0001" >&3
  echo "paired 1" >&3
  # A still desktop sends no new images: the screen taps (the pointer moves on
  # the display) and asks for key frames until it has its frames.
  got=0
  for step in $(seq 1 600); do
    [ "$(frames_seen)" -ge $((before + frames)) ] && { got=1; break; }
    if [ "$(frames_seen)" -gt "$before" ] && [ $((step % 5)) = 0 ]; then
      echo "tap 0.$((step % 9 + 1)) 0.$(((step / 5) % 9 + 1))" >&4
      echo "keyframe" >&4
    fi
    sleep 0.02
  done
  [ "$got" = 1 ] || { echo "reconnect: round $round: no $frames frames within 12 s" >&2; failed=1; }
  echo "detach 1" >&3
  # Unplugged when the engine is back to searching and the screen has lost its link.
  wait_for 15 sh -c "[ \$(grep -c '\"event\":\"linkLost\"' '$run/screen.jsonl') -ge $round ]" ||
    { echo "reconnect: round $round: the screen kept its link" >&2; failed=1; }
  # and the engine has ended the session (its log is written on a thread of its own).
  wait_for 10 sh -c "[ \$(grep -c 'état : inSession(cable) → ' '$log') -ge $round ]" || true
  kill -0 "$app" 2>/dev/null || { echo "reconnect: kestrion ended in round $round" >&2; failed=1; break; }
  r=$(rss)
  at[$round]=$r
  printf '%s\t%s\t%s\t%s\t%s\n' "$round" "$r" "$(threads)" "$(fds)" "$((SECONDS - t0))" >>"$run/rss.tsv"
  if [ "$round" = 1 ] || [ "$round" = 10 ] || [ "$((round % 20))" = 0 ] || [ "$round" = "$cycles" ]; then
    echo "  round $round: RSS $((r / 1024)) MiB, $(threads) threads, $(fds) descriptors, $((SECONDS - start)) s so far"
  fi
  [ "$failed" = 0 ] || break
done

if kill -0 "$app" 2>/dev/null; then
  kill -TERM "$app"; status=0; wait "$app" || status=$?; app=
  [ "$status" = 0 ] || { echo "reconnect: kestrion ended with status $status" >&2; failed=1; }
fi
echo quit >&4 || true
echo quit >&3 || true

echo "reconnect: every round's figures in $run/rss.tsv"
[ "$failed" = 0 ] || exit 1
first=${at[1]}
verdict=0
if [ "$cycles" -ge 10 ]; then
  ten=${at[10]}
  echo "reconnect: RSS after round 1 $first KiB, after round 10 $ten KiB ($(awk "BEGIN{printf \"%.2f\", $ten/$first}")× round 1)"
  awk "BEGIN{exit !($ten <= 1.5*$first)}" || { echo "reconnect: round 10 is over 1.5× round 1" >&2; verdict=1; }
  if [ "$cycles" -gt 10 ]; then
    last=${at[$cycles]}
    echo "reconnect: RSS after round $cycles $last KiB ($(awk "BEGIN{printf \"%+.1f\", 100*($last-$ten)/$ten}") % against round 10)"
    awk "BEGIN{d=$last-$ten; if (d<0) d=-d; exit !(d <= 0.2*$ten)}" ||
      { echo "reconnect: round $cycles is not within 20 % of round 10" >&2; verdict=1; }
  fi
fi
exit "$verdict"

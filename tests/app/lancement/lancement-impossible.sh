#!/usr/bin/env bash
# The real program started where it cannot work: without an X display, and in a
# Wayland session (XDG_SESSION_TYPE=wayland with XWayland's DISPLAY, played by
# Xvfb with openbox). Each case says why in one sentence on standard error and in
# the engine log and ends with status 1; in the Wayland session a message box
# shows the sentence first and the program ends once the person closes it.
# --help and --version answer without any display.
#   lancement-impossible.sh BUILD_DIR      exit 77: skipped (a tool is missing)
set -uo pipefail

build=$(cd "${1:?build folder}" && pwd)
programme="$build/Kestrion/app/kestrion"
[ -x "$programme" ] || { echo "skipped: $programme is not built"; exit 77; }
for outil in Xvfb openbox xdotool import convert; do
  command -v "$outil" >/dev/null 2>&1 || { echo "skipped: $outil is not installed"; exit 77; }
done
dossier=$(mktemp -d "${TMPDIR:-/tmp}/kestrion-lancement.XXXXXX")
captures="$build/captures/lancement"
rm -rf "$captures" && mkdir -p "$captures"
pids=()
fin() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  rm -rf "$dossier"
}
trap fin EXIT
echecs=0
echec() { echo "FAIL: $*"; echecs=$((echecs + 1)); }
ok() { echo "ok: $*"; }

export XDG_STATE_HOME="$dossier/state" XDG_CONFIG_HOME="$dossier/config" XDG_DATA_HOME="$dossier/data"
export XDG_RUNTIME_DIR="$dossier/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
journal="$XDG_STATE_HOME/kestrion/moteur-mac.log"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY

# cas NAME EXPECTED-SENTENCE ENV... : the program ends at once with status 1 and the sentence.
cas() {
  local nom=$1 phrase=$2 status
  shift 2
  rm -f "$journal"
  timeout -k 2 20 env "$@" "$programme" >"$dossier/$nom.out" 2>"$dossier/$nom.err" </dev/null
  status=$?
  [ "$status" -eq 1 ] && ok "$nom: status 1" || echec "$nom: status $status ($(cat "$dossier/$nom.err"))"
  [ "$(cat "$dossier/$nom.err")" = "$phrase" ] && ok "$nom: the sentence on standard error" \
    || echec "$nom: standard error says: $(cat "$dossier/$nom.err")"
  grep -qF "app : $phrase" "$journal" 2>/dev/null && ok "$nom: the sentence in the engine log" \
    || echec "$nom: the engine log lacks it: $(cat "$journal" 2>/dev/null)"
}

cas sans-display "Kestrion needs an X11 desktop session and there is no X display here (DISPLAY is not set)." \
  -u DISPLAY XDG_SESSION_TYPE=tty
cas display-absent "Kestrion needs an X11 desktop session and the X display “:0.nowhere” cannot be opened." \
  DISPLAY=:0.nowhere XDG_SESSION_TYPE=x11

# --help and --version without a display: their text, status 0, no tray program.
for option in --help --version; do
  timeout -k 2 20 env -u DISPLAY "$programme" "$option" >"$dossier/option.out" 2>"$dossier/option.err"
  status=$?
  case $option in
  --help) attendu='^Usage: kestrion' ;;
  --version) attendu='^Kestrion [0-9]+\.[0-9]+' ;;
  esac
  [ "$status" -eq 0 ] && grep -qE "$attendu" "$dossier/option.out" && [ ! -s "$dossier/option.err" ] \
    && ok "$option answers without a display" || echec "$option: status $status, $(cat "$dossier/option.out" "$dossier/option.err")"
done

# A Wayland session: XWayland's display is Xvfb's here.
for n in $(seq 261 300); do [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break; done
Xvfb ":$n" -screen 0 1280x800x24 -noreset -nolisten tcp >"$dossier/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do [ -S "/tmp/.X11-unix/X$n" ] && break; sleep 0.05; done
export DISPLAY=":$n"
openbox >"$dossier/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break; sleep 0.05; done
phrase_wayland='Kestrion needs an X11 desktop session and this is a Wayland session: log out, choose “GNOME on Xorg” (or another X11 session) with the gear button of the login screen, and log in again.'
rm -f "$journal"
XDG_SESSION_TYPE=wayland "$programme" >"$dossier/wayland.out" 2>"$dossier/wayland.err" </dev/null &
pid=$!
pids+=("$pid")
boite=
for _ in $(seq 1 100); do boite=$(xdotool search --onlyvisible --name '^Kestrion$' 2>/dev/null | head -1) && [ -n "$boite" ] && break; sleep 0.1; done
if [ -n "$boite" ]; then
  ok "wayland: a message box shows"
  sleep 0.5
  import -window "$boite" "$captures/wayland-boite.png" 2>/dev/null
  kill -0 "$pid" 2>/dev/null && ok "wayland: the program waits for the person" || echec "wayland: ended before the box was closed"
  xdotool windowactivate --sync "$boite" key Return 2>/dev/null || xdotool key --window "$boite" Return
else
  echec "wayland: no message box"
  kill "$pid" 2>/dev/null
fi
# A program that does not end by itself is ended here, and fails.
for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && { echec "wayland: still running after the box"; kill -9 "$pid"; }
wait "$pid"
status=$?
[ "$status" -eq 1 ] && ok "wayland: status 1 once the box is closed" || echec "wayland: status $status"
[ "$(cat "$dossier/wayland.err")" = "$phrase_wayland" ] && ok "wayland: the sentence on standard error" \
  || echec "wayland: standard error says: $(cat "$dossier/wayland.err")"
grep -qF "app : $phrase_wayland" "$journal" 2>/dev/null && ok "wayland: the sentence in the engine log" \
  || echec "wayland: the engine log lacks it"
grep -q 'moteur : ' "$journal" 2>/dev/null && echec "wayland: the engine started" || ok "wayland: the engine never starts"

[ "$echecs" -eq 0 ] && echo "all checks passed" || echo "$echecs check(s) failed"
[ "$echecs" -eq 0 ]

# Sourced by the X server tests of the real program: the tools they need, a session
# bus of their own for AT-SPI, a work folder cleaned at the end, and a desktop made
# of Xvfb, the AT-SPI bus, openbox, xcompmgr and tint2.
# Expects: build, programme, python. Gives: dossier, pids, echecs, echec, ok, DISPLAY,
# and on demand the program's folders, the fake multiplexer daemon (descriptor 3) and
# the simulated screen (descriptor 4, its cable port in `port`).

bureau_outils() {
  local outil
  for outil in Xvfb openbox tint2 xcompmgr xdotool xwininfo import convert dbus-run-session "$python"; do
    command -v "$outil" >/dev/null 2>&1 || { echo "skipped: $outil is not installed"; exit 77; }
  done
  [ -x "$programme" ] || { echo "skipped: $programme is not built"; exit 77; }
  "$python" -c 'import pyatspi' 2>/dev/null || { echo "skipped: python3-pyatspi is not installed"; exit 77; }
  [ -x /usr/libexec/at-spi-bus-launcher ] || { echo "skipped: at-spi2-core is not installed"; exit 77; }
}

# AT-SPI lives on a session bus: the whole test runs again on one of its own.
# Services the bus starts (a keyring the program asks) stay out of the account's home.
bureau_sur_son_bus() {
  if [ -z "${KESTRION_XVFB_BUS:-}" ]; then
    export KESTRION_XVFB_BUS=1
    export HOME
    HOME=$(mktemp -d "${TMPDIR:-/tmp}/kestrion-xvfb-home.XXXXXX")
    exec dbus-run-session -- "$0" "$@"
  fi
}

bureau_dossier() {
  dossier=$(mktemp -d "${TMPDIR:-/tmp}/kestrion-xvfb.XXXXXX")
  pids=()
  trap bureau_fin EXIT
  echecs=0
}

bureau_fin() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  rm -rf "$dossier"
  case "$HOME" in "${TMPDIR:-/tmp}"/kestrion-xvfb-home.*) rm -rf "$HOME" ;; esac
}

echec() { echo "FAIL: $*"; echecs=$((echecs + 1)); }
ok() { echo "ok: $*"; }

# bureau_demarrer FIRST LAST: the desktop on the first free display number of the range.
bureau_demarrer() {
  local n
  for n in $(seq "$1" "$2"); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
  done
  Xvfb ":$n" -screen 0 1280x800x24 -noreset -nolisten tcp >"$dossier/xvfb.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 100); do [ -S "/tmp/.X11-unix/X$n" ] && break; sleep 0.05; done
  export DISPLAY=":$n"
  /usr/libexec/at-spi-bus-launcher --launch-immediately >"$dossier/atspi.log" 2>&1 &
  pids+=($!)
  openbox >"$dossier/openbox.log" 2>&1 &
  pids+=($!)
  xcompmgr >"$dossier/xcompmgr.log" 2>&1 &
  pids+=($!)
  tint2 >"$dossier/tint2.log" 2>&1 &
  pids+=($!)
}

# The program's own folders inside the work folder, never the account's.
bureau_dossiers_programme() {
  export XDG_STATE_HOME="$dossier/state" XDG_CONFIG_HOME="$dossier/config" XDG_DATA_HOME="$dossier/data"
  export XDG_RUNTIME_DIR="$dossier/run"
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
}

# bureau_multiplexeur FAKE_USBMUXD: the fake multiplexer daemon, no device on it yet;
# its commands are written to descriptor 3. The program finds it through the variable.
bureau_multiplexeur() {
  mkfifo "$dossier/mux.in"
  "$1" --socket "$dossier/usbmuxd.sock" <"$dossier/mux.in" >"$dossier/usbmuxd.out" 2>&1 &
  pids+=($!)
  exec 3>"$dossier/mux.in"
  for _ in $(seq 1 100); do grep -q '^ready' "$dossier/usbmuxd.out" 2>/dev/null && break; sleep 0.05; done
  export USBMUXD_SOCKET_ADDRESS="UNIX:$dossier/usbmuxd.sock"
}

# bureau_ecran SCREEN_SIM ARGS...: the simulated screen with a cable port of its own;
# its commands are written to descriptor 4, its port is left in `port`.
bureau_ecran() {
  local sim=$1
  shift
  mkfifo "$dossier/sim.in"
  "$sim" --cable-port 0 "$@" <"$dossier/sim.in" >"$dossier/screen.jsonl" 2>"$dossier/screen.err" &
  pids+=($!)
  exec 4>"$dossier/sim.in"
  port=
  for _ in $(seq 1 100); do
    port=$(sed -n 's/.*"event":"listening","link":"cable".*"port":\([0-9]*\).*/\1/p' "$dossier/screen.jsonl" 2>/dev/null | head -n1)
    [ -n "$port" ] && return 0
    sleep 0.05
  done
  echo "FAIL: the simulated screen did not start"
  cat "$dossier/screen.err"
  exit 1
}

# bureau_programme NAME FIRST LAST: a clean captures folder <build>/captures/xvfb/NAME,
# the work folder, and the desktop on a display of the range with its window manager up.
bureau_programme() {
  captures="$build/captures/xvfb/$1"
  rm -rf "$captures"
  mkdir -p "$captures"
  bureau_dossier
  bureau_demarrer "$2" "$3"
  for _ in $(seq 1 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break; sleep 0.05; done
}

# The tray icon: a small window of ours embedded in the tray, taken once the tray has
# embedded it (no longer at the root's corner) and it has stayed in place for a moment.
# Gives icone (its xwininfo line), iw ih ix iy, its centre cx cy and id_icone.
trouver_icone() {
  local ligne avant=
  icone=
  for _ in $(seq 1 150); do
    ligne=$(xwininfo -root -tree 2>/dev/null | awk '/"Kestrion": \("kestrion"/ && $0 ~ / [1-6][0-9]x[1-6][0-9]\+/ {print; exit}')
    if [ -n "$ligne" ] && ! grep -q ' +0+0$' <<<"$ligne"; then
      [ "$ligne" = "$avant" ] && { icone=$ligne; break; }
      avant=$ligne
    fi
    sleep 0.3
  done
  [ -n "$icone" ] || return 1
  # "... 22x22+0+0  +1109+774": absolute position last.
  read -r iw ih ix iy < <(echo "$icone" | sed -E 's/.* ([0-9]+)x([0-9]+)\+-?[0-9]+\+-?[0-9]+ +\+(-?[0-9]+)\+(-?[0-9]+).*/\1 \2 \3 \4/')
  cx=$((ix + iw / 2)); cy=$((iy + ih / 2))
  id_icone=$(echo "$icone" | awk '{print $1}')
}

# Sourced by the X server tests of the real program: the tools they need, a session
# bus of their own for AT-SPI, a work folder cleaned at the end, and a desktop made
# of Xvfb, the AT-SPI bus, openbox, xcompmgr and tint2.
# Expects: build, programme, python. Gives: dossier, pids, echecs, echec, ok, DISPLAY.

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

#!/usr/bin/env bash
# The real program ended by SIGTERM (a logout, a shutdown) while its installation
# window shows, on an X server with a window manager: quitting is no gesture, so
# the installation is not finished, no autostart entry is written and the window
# is back at the next start.
#   quitter-programme-xvfb.sh BUILD_DIR      exit 77: skipped (a tool is missing)
set -uo pipefail

build=$(cd "${1:?build folder}" && pwd)
ici=$(cd "$(dirname "$0")" && pwd)
programme="$build/Kestrion/app/kestrion"
python=/usr/bin/python3
[ -x "$python" ] || python=python3
mux="$build/tools/fake-usbmuxd/fake-usbmuxd"
. "$ici/bureau-xvfb.sh"
bureau_outils
[ -x "$mux" ] || { echo "skipped: $mux is not built"; exit 77; }
bureau_sur_son_bus "$@"
bureau_programme quitter 221 260

bureau_dossiers_programme
export QT_QPA_PLATFORM=xcb
bureau_multiplexeur "$mux"
journal="$dossier/state/kestrion/moteur-mac.log"
entree="$dossier/config/autostart/kestrion.desktop"
reglages="$dossier/config/kestrion/defaults.json"

fenetre_installation() {
  local geo WIDTH HEIGHT
  for w in $(xdotool search --onlyvisible --name '^Kestrion$' 2>/dev/null); do
    geo=$(xdotool getwindowgeometry --shell "$w" 2>/dev/null) || continue
    eval "$geo"
    [ "${WIDTH:-}" = 480 ] && [ "${HEIGHT:-}" = 400 ] && { echo "$w"; return 0; }
  done
  return 1
}

# One start: the installation window shows (photographed as $1), then SIGTERM.
lancement() {
  local nom=$1 pid w status
  "$programme" >>"$dossier/kestrion.out" 2>&1 &
  pid=$!
  pids+=("$pid")
  w=
  for _ in $(seq 1 100); do w=$(fenetre_installation) && break; sleep 0.1; done
  if [ -n "$w" ]; then
    ok "$nom: the installation window shows"
    # Mapped and managed by openbox: the window manager's frame is around it.
    sleep 0.5
    import -window "$w" "$captures/$nom.png" 2>/dev/null
  else
    echec "$nom: no installation window"
  fi
  kill -TERM "$pid"
  wait "$pid"
  status=$?
  [ "$status" -eq 0 ] && ok "$nom: SIGTERM ends the program normally" || echec "$nom: exit status $status after SIGTERM"
}

lancement premier-lancement
grep -q 'app : SIGTERM reçu, fermeture de l’app' "$journal" && ok "the signal is logged" || echec "no SIGTERM line"
grep -q 'installation : finie' "$journal" && echec "quitting finished the installation: $(grep 'installation : ' "$journal")" \
  || ok "quitting does not finish the installation"
grep -qE "interface : (fenêtre d'installation fermée|G4 fermée)" "$journal" && echec "a closing was reported" \
  || ok "no closing reported"
[ -e "$entree" ] && echec "an autostart entry was written: $(cat "$entree")" || ok "no autostart entry"
grep -q '"installation.finie"' "$reglages" 2>/dev/null && echec "installation.finie stored: $(cat "$reglages")" \
  || ok "installation.finie unset"

lancement second-lancement
[ -e "$entree" ] && echec "an autostart entry after the second start" || ok "still no autostart entry"
echo quit >&3 2>/dev/null
cp "$journal" "$captures/moteur-mac.log" 2>/dev/null
[ "$echecs" -eq 0 ] && echo "all checks passed; pictures in $captures" || echo "$echecs check(s) failed"
[ "$echecs" -eq 0 ]

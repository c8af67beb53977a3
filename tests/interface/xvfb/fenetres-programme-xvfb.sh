#!/usr/bin/env bash
# The real program's windows on an X server of its own with a window manager
# (openbox), a compositor (xcompmgr) and a tray host (tint2): at its first start
# the installation window shows the ready step; "Done" closes it for good; the
# More menu's Settings item opens the settings window, whose pages are shown in
# turn. Each is photographed, probed by pixels and read through AT-SPI.
# Pictures stay in <build>/captures/xvfb/programme.
#   fenetres-programme-xvfb.sh BUILD_DIR      exit 77: skipped (a tool is missing)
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
bureau_programme programme 181 220
for _ in $(seq 1 100); do xwininfo -root -tree 2>/dev/null | grep -q '"tint2"' && break; sleep 0.1; done

bureau_dossiers_programme
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 QT_QPA_PLATFORM=xcb
# A multiplexer daemon with no device: the program starts as on a machine with nothing plugged in.
bureau_multiplexeur "$mux"
"$programme" >"$dossier/kestrion.out" 2>&1 &
pids+=($!)

# A visible top-level window titled "Kestrion" of the given size.
fenetre() {
  local geo WIDTH HEIGHT
  for w in $(xdotool search --onlyvisible --name '^Kestrion$' 2>/dev/null); do
    # A window may go between the search and this question.
    geo=$(xdotool getwindowgeometry --shell "$w" 2>/dev/null) || continue
    eval "$geo"
    [ "${WIDTH:-}" = "$1" ] && [ "${HEIGHT:-}" = "$2" ] && { echo "$w"; return 0; }
  done
  return 1
}
attendre_fenetre() {
  for _ in $(seq 1 100); do w=$(fenetre "$1" "$2") && { echo "$w"; return 0; }; sleep 0.1; done
  return 1
}
# Colour of one pixel of a picture: "r g b".
pixel() { convert "$1" -format "%[fx:int(255*p{$2,$3}.r)] %[fx:int(255*p{$2,$3}.g)] %[fx:int(255*p{$2,$3}.b)]" info:; }
# Pixels of the picture's area close to a colour.
pixels_proches() { # image WxH+X+Y r g b
  convert "$1" -crop "$2" +repage -fx "abs(r-$3/255)<0.12 && abs(g-$4/255)<0.12 && abs(b-$5/255)<0.12 ? 1 : 0" \
    -format "%[fx:int(w*h*mean)]" info:
}
arbre() { "$python" "$ici/arbre-atspi.py" kestrion 10 2>>"$dossier/atspi.err"; }
verifier_arbre() { # label expected...
  local nom=$1; shift
  local a
  a=$(arbre)
  echo "$a" >"$captures/arbre-$nom.txt"
  for attendu in "$@"; do
    grep -qF "$attendu" <<<"$a" && ok "$nom, AT-SPI: ${attendu//$'\t'/ }" || echec "$nom, AT-SPI lacks: ${attendu//$'\t'/ } (tree: $(tr '\n' '|' <<<"$a"))"
  done
}
photographier() { # window name
  sleep 0.5
  for _ in $(seq 1 20); do import -window "$1" "$captures/$2.png" 2>/dev/null && break; sleep 0.1; done
  import -frame -window "$1" "$captures/$2-cadre.png" 2>/dev/null
}

# 1. First start: the installation window at the ready step.
if w=$(attendre_fenetre 480 400); then
  ok "the installation window opens at the first start"
  photographier "$w" installation-premier-lancement
  verts=$(pixels_proches "$captures/installation-premier-lancement.png" 96x96+192+56 52 199 89)
  [ "$verts" -gt 500 ] && ok "the green check mark is drawn ($verts pixels)" || echec "no check mark ($verts)"
  # Inside the window manager's frame the window's own colour reaches every corner.
  fond=$(pixel "$captures/installation-premier-lancement.png" 3 200)
  for coin in "1 1" "478 1" "1 398" "478 398"; do
    c=$(pixel "$captures/installation-premier-lancement.png" $coin)
    [ "$c" = "$fond" ] && ok "corner $coin in the window's colour" || echec "corner $coin is $c, the window $fond"
  done
  verre=$(pixels_proches "$captures/installation-premier-lancement.png" 360x24+60+320 67 76 85)
  [ "$verre" -gt 2000 ] && ok "the main button's glass ($verre pixels)" || echec "no glass button ($verre)"
  verifier_arbre installation $'frame\tKestrion' $'heading\tPlug in your iPad' $'push button\tDone' $'check box\tOpen at login' \
    $'label\tOpen Kestrion on your iPad, then connect the cable.'
  # "Done" closes it and the installation is finished for good.
  "$python" "$ici/element-atspi.py" press kestrion "push button" Done 10 || echec "could not press Done"
  for _ in $(seq 1 50); do fenetre 480 400 >/dev/null || break; sleep 0.1; done
  fenetre 480 400 >/dev/null && echec "the installation window stays after Done" || ok "Done closes the installation window"
  for _ in $(seq 1 50); do grep -q 'installation : finie' "$dossier/state/kestrion/moteur-mac.log" 2>/dev/null && break; sleep 0.1; done
  grep -q 'installation : finie' "$dossier/state/kestrion/moteur-mac.log" 2>/dev/null && ok "the installation is finished" \
    || echec "no finished installation in the log"
else
  echec "no installation window at the first start"; cat "$dossier/kestrion.out"
fi

# 2. The More menu's Settings item opens the settings window.
# The icon is clicked once the tray has embedded it and it stays in place: a click
# while it still moves (a loaded machine) lands beside it.
if trouver_icone; then
  xdotool mousemove "$cx" "$cy" click 1
  sleep 0.8
  "$python" "$ici/element-atspi.py" press kestrion "push button" More 10 || echec "no More button in the panel"
  sleep 0.5
  import -window root "$captures/menu-plus.png" 2>/dev/null
  # The menu's first item is Settings: the keyboard picks it, as a person would.
  xdotool key Down Return
else
  echec "no tray icon"
fi
if w=$(attendre_fenetre 720 560); then
  ok "the settings window opens from the More menu"
  photographier "$w" reglages-general
  bleus=$(pixels_proches "$captures/reglages-general.png" 220x40+10+10 48 140 198)
  [ "$bleus" -gt 300 ] && ok "General is highlighted in the sidebar ($bleus pixels)" || echec "no highlighted row ($bleus)"
  read -r r g b <<<"$(pixel "$captures/reglages-general.png" 620 80)"
  [ "$r" -lt 236 ] && [ "$r" -gt 200 ] && ok "the group background ($r $g $b)" || echec "group background $r $g $b"
  verifier_arbre reglages-general $'frame\tKestrion' $'heading\tGeneral' $'list item\tGeneral' $'list item\tAbout' \
    $'check box\tOpen at login' $'check box\tUpdate automatically' $'push button\tCheck for updates'
  grep -qF $'list item\tConnection and devices' "$captures/arbre-reglages-general.txt" \
    && echec "Connection and devices listed with no screen allowed on Wi-Fi" || ok "no Connection page without a screen on Wi-Fi"
  # The second row: About.
  xdotool windowactivate --sync "$w" 2>/dev/null
  xdotool mousemove --window "$w" 100 $((10 + 30 + 15)) click 1
  sleep 0.5
  photographier "$w" reglages-apropos
  verifier_arbre reglages-apropos $'heading\tAbout' $'label\tVersion '
  # Asked for again, the open window comes to the front unchanged.
  xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click 1
  sleep 0.8
  "$python" "$ici/element-atspi.py" press kestrion "push button" More 10 >/dev/null 2>&1
  sleep 0.5
  xdotool key Down Return
  sleep 0.5
  [ "$(xdotool search --onlyvisible --name '^Kestrion$' 2>/dev/null | while read -r x; do g=$(xdotool getwindowgeometry --shell "$x" 2>/dev/null) || continue; eval "$g"; [ "${WIDTH:-}" = 720 ] && echo "$x"; done | wc -l)" -eq 1 ] \
    && ok "one settings window" || echec "more than one settings window"
  verifier_arbre reglages-encore $'heading\tAbout'
else
  echec "no settings window"
fi
echo quit >&3 2>/dev/null
cp "$dossier/state/kestrion/moteur-mac.log" "$captures/moteur-mac.log" 2>/dev/null
[ "$echecs" -eq 0 ] && echo "all checks passed; pictures in $captures" || echo "$echecs check(s) failed"
[ "$echecs" -eq 0 ]

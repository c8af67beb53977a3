#!/usr/bin/env bash
# The real program on an X server of its own with a window manager (openbox), a
# compositor (xcompmgr) and a tray host (tint2, its stock bottom panel): a click on
# the tray icon opens the panel above it, a second click, a click outside and Escape
# close it; the opened panel is checked by pixel probes and by its AT-SPI tree.
# Screenshots stay in <build>/captures/xvfb.
#   panneau-xvfb.sh BUILD_DIR           exit 77: skipped (a tool is missing)
set -uo pipefail

build=$(cd "${1:?build folder}" && pwd)
ici=$(cd "$(dirname "$0")" && pwd)
programme="$build/Kestrion/app/kestrion"
# Debian's own Python holds the AT-SPI bindings.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
outils="$build/tools"
for exe in "$outils/fake-usbmuxd/fake-usbmuxd" "$outils/screen-sim/screen-sim"; do
  [ -x "$exe" ] || { echo "skipped: $exe is not built"; exit 77; }
done
. "$ici/bureau-xvfb.sh"
bureau_outils
bureau_sur_son_bus "$@"
captures="$build/captures/xvfb"
mkdir -p "$captures"
bureau_dossier
bureau_demarrer 140 180

bureau_dossiers_programme
# A finished installation: the installation window a first launch opens is not what this test reads.
mkdir -p "$XDG_CONFIG_HOME/kestrion" && printf '{\n  "installation.finie": true\n}\n' >"$XDG_CONFIG_HOME/kestrion/defaults.json"
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 QT_QPA_PLATFORM=xcb
# Wait for the tray before the program asks for it.
for _ in $(seq 1 100); do xwininfo -root -tree 2>/dev/null | grep -q '"tint2"' && break; sleep 0.1; done
sleep 0.5
# A fake multiplexer daemon, no device on it yet; a simulated screen waits behind it.
bureau_multiplexeur "$outils/fake-usbmuxd/fake-usbmuxd"
bureau_ecran "$outils/screen-sim/screen-sim" --mode mirror --area 1280x800
"$programme" >"$dossier/kestrion.out" 2>&1 &
pids+=($!)

if ! trouver_icone; then
  echo "FAIL: no tray icon"; cat "$dossier/kestrion.out"; xwininfo -root -tree | grep -i kestrion; exit 1
fi
ok "tray icon ${iw}x${ih} at $ix,$iy"

# The panel among the program's windows (the installation window may be open too):
# the one 344 wide that is not the icon; with a compositor, 344 plus the 12-pixel
# margins on its sides that its own shadow is drawn in.
panneau() {
  local w WIDTH HEIGHT X Y SCREEN WINDOW
  for w in $(xdotool search --onlyvisible --class kestrion 2>/dev/null); do
    [ "$w" -eq $((id_icone)) ] && continue
    eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)"
    [ "${WIDTH:-0}" -eq 344 ] || [ "${WIDTH:-0}" -eq 368 ] && { echo "$w"; return; }
  done
}
# The panel's body on the screen, "x y w h": the window less the shadow's margin,
# which the program states as the window's frame extents (left, right, top, bottom).
corps() {
  local WIDTH HEIGHT X Y SCREEN WINDOW g=0 d=0 h=0 b=0
  eval "$(xdotool getwindowgeometry --shell "$1")"
  read -r g d h b < <(xprop -id "$1" _GTK_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= *\([0-9]*\), *\([0-9]*\), *\([0-9]*\), *\([0-9]*\).*/\1 \2 \3 \4/p')
  echo "$((X + ${g:-0})) $((Y + ${h:-0})) $((WIDTH - ${g:-0} - ${d:-0})) $((HEIGHT - ${h:-0} - ${b:-0}))"
}
attendre_ouvert() {
  for _ in $(seq 1 50); do p=$(panneau); [ -n "$p" ] && { echo "$p"; return 0; }; sleep 0.1; done
  return 1
}
attendre_ferme() {
  for _ in $(seq 1 50); do [ -z "$(panneau)" ] && return 0; sleep 0.1; done
  return 1
}
cliquer_icone() { xdotool mousemove "$cx" "$cy" click 1; }

# 1. A click on the icon opens the panel above the bottom tray.
cliquer_icone
if p=$(attendre_ouvert); then
  ok "a click on the icon opens the panel"
  sleep 0.6
  read -r px py pw ph <<<"$(corps "$p")"
  eval "$(xdotool getwindowgeometry --shell "$p")"
  [ "$pw" -eq 344 ] && ok "panel 344 wide" || echec "panel $pw wide"
  # A pop-up of the tray, never a task: the first state the window manager saw kept it off task bars.
  etat=$(xprop -id "$p" _NET_WM_STATE 2>/dev/null)
  grep -q _NET_WM_STATE_SKIP_TASKBAR <<<"$etat" && grep -q _NET_WM_STATE_SKIP_PAGER <<<"$etat" \
    && ok "off the task bar and the pager" || echec "panel state: $etat"
  # With xcompmgr, its own shadow beside it.
  [ "$WIDTH" -eq 368 ] && ok "a margin for the panel's shadow" || echec "no shadow margin (window $WIDTH wide)"
  [ $((py + ph)) -eq $((iy - 6)) ] && ok "panel 6 points above the icon" || echec "panel bottom $((py + ph)), icon top $iy"
  attendu_x=$((cx - 172)); [ $attendu_x -gt $((1280 - 8 - 344)) ] && attendu_x=$((1280 - 8 - 344))
  [ "$px" -eq "$attendu_x" ] && ok "panel x $px under the icon" || echec "panel x $px, expected $attendu_x"
  import -window root "$captures/panneau-aucun-appareil.png"
  pixel() { convert "$captures/panneau-aucun-appareil.png" -format "%[fx:int(255*p{$1,$2}.r)] %[fx:int(255*p{$1,$2}.g)] %[fx:int(255*p{$1,$2}.b)]" info:; }
  fond=$(pixel 200 200)
  read -r r g b <<<"$(pixel $((px + pw / 2)) $((py + ph - 8)))"
  [ "$r" -ge 230 ] && [ "$g" -ge 230 ] && [ "$b" -ge 230 ] && ok "light material inside ($r $g $b)" || echec "inside the panel: $r $g $b"
  coin=$(pixel $((px + 1)) $((py + 1)))
  [ "$coin" = "$fond" ] && ok "the rounded corner shows the desktop ($coin)" || echec "corner $coin, desktop $fond"
  # The header's bold title: dark pixels near the top left.
  sombres=$(convert "$captures/panneau-aucun-appareil.png" -crop "80x20+$((px + 16))+$((py + 14))" -colorspace Gray -threshold 40% -format "%[fx:int(w*h*(1-mean))]" info:)
  [ "$sombres" -gt 20 ] && ok "the title is drawn ($sombres dark pixels)" || echec "no title pixels ($sombres)"
  # What a screen reader reaches.
  arbre=$("$python" "$ici/arbre-atspi.py" kestrion 10 2>"$dossier/atspi.err")
  echo "$arbre" >"$captures/arbre-aucun-appareil.txt"
  for attendu in $'heading\tDevices' $'push button\tMore' $'label\tPlug in your iPad, or open Kestrion on it.'; do
    grep -qF "$attendu" <<<"$arbre" && ok "AT-SPI: ${attendu//$'\t'/ }" || echec "AT-SPI lacks: ${attendu//$'\t'/ } (tree: $(tr '\n' '|' <<<"$arbre"))"
  done
else
  echec "the panel did not open"
fi

# 2. A second click on the icon closes it.
cliquer_icone
attendre_ferme && ok "a second click closes it" || echec "still open after a second click"
sleep 0.5

# 3. A click outside closes it.
cliquer_icone
if attendre_ouvert >/dev/null; then
  sleep 0.5
  xdotool mousemove 300 300 click 1
  attendre_ferme && ok "a click outside closes it" || echec "still open after a click outside"
else
  echec "did not reopen"
fi
sleep 0.5

# 4. Escape closes it.
cliquer_icone
if attendre_ouvert >/dev/null; then
  sleep 0.5
  xdotool key Escape
  attendre_ferme && ok "Escape closes it" || echec "still open after Escape"
else
  echec "did not reopen"
fi

# 5. The screen on the cable asks for a display: the session menu.
for commande in "attach 1 SIMULATEDSCREEN01" "paired 1" "connect 1 forward $port"; do echo "$commande" >&3; done
journal="$dossier/state/kestrion/moteur-mac.log"
for _ in $(seq 1 150); do grep -q 'inSession(cable)' "$journal" 2>/dev/null && break; sleep 0.1; done
if grep -q 'inSession(cable)' "$journal" 2>/dev/null; then
  sleep 1
  cliquer_icone
  if p=$(attendre_ouvert); then
    sleep 0.8
    read -r px py pw ph <<<"$(corps "$p")"
    [ $((py + ph)) -eq $((iy - 6)) ] && ok "session panel 6 points above the icon" || echec "session panel bottom $((py + ph)), icon top $iy"
    import -window root "$captures/panneau-session.png"
    convert "$captures/panneau-session.png" -crop "${pw}x${ph}+${px}+${py}" +repage "$captures/panneau-session-seul.png"
    # The Disconnect label in the danger red, at the bottom of the panel.
    rouges=$(convert "$captures/panneau-session-seul.png" -crop "${pw}x60+0+$((ph - 60))" -fx 'r>0.8 && g<0.4 && b<0.4 ? 1 : 0' -format "%[fx:int(w*h*mean)]" info:)
    [ "$rouges" -gt 20 ] && ok "Disconnect drawn in red ($rouges pixels)" || echec "no red Disconnect ($rouges)"
    # The chosen mode (mirror, on the right) lies on the dark glass.
    read -r r g b <<<"$(convert "$captures/panneau-session-seul.png" -format "%[fx:int(255*p{$((pw * 3 / 4 + 40)),82}.r)] %[fx:int(255*p{$((pw * 3 / 4 + 40)),82}.g)] %[fx:int(255*p{$((pw * 3 / 4 + 40)),82}.b)]" info:)"
    [ "$r" -lt 110 ] && [ "$b" -lt 120 ] && ok "Mirror chosen on glass ($r $g $b)" || echec "mode segment colour $r $g $b"
    arbre=$("$python" "$ici/arbre-atspi.py" kestrion 10 2>>"$dossier/atspi.err")
    echo "$arbre" >"$captures/arbre-session.txt"
    for attendu in $'label\t\xc3\x89cran simul\xc3\xa9, Connected with cable' $'push button\tMirror' $'push button\tAllow \xc3\x89cran simul\xc3\xa9 on Wi-Fi' $'push button\tDisconnect'; do
      grep -qF "$attendu" <<<"$arbre" && ok "AT-SPI: ${attendu//$'\t'/ }" || echec "AT-SPI lacks: ${attendu//$'\t'/ } (tree: $(tr '\n' '|' <<<"$arbre"))"
    done
    cliquer_icone
    attendre_ferme || echec "the session panel did not close"
  else
    echec "the session panel did not open"
  fi
else
  echec "no session came (see $journal)"
fi
echo quit >&4 2>/dev/null; echo quit >&3 2>/dev/null

cp "$dossier/state/kestrion/moteur-mac.log" "$captures/moteur-mac.log" 2>/dev/null
[ "$echecs" -eq 0 ] && echo "all checks passed; screenshots in $captures" || echo "$echecs check(s) failed"
[ "$echecs" -eq 0 ]

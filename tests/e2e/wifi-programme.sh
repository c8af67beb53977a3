#!/usr/bin/env bash
# Wi-Fi as a person reaches it, in the real program: a simulated screen on the
# cable (fake multiplexer daemon), the session panel's Wi-Fi "Allow" clicked on
# the tray panel, the key kept by the screen and put in a Secret Service
# (gnome-keyring) by the program, the Wi-Fi row's later states, the cable
# detached, a session over Wi-Fi found through a real avahi-daemon ("Connected
# over Wi-Fi" on the panel), then the cable back. Everything runs in a network
# and mount namespace of the test's own (tests/support/netns-avahi.sh), with a
# session bus of its own for AT-SPI and the keyring, on Xvfb with openbox,
# xcompmgr and tint2. Pictures stay in <build>/captures/wifi.
# With "keyring-refuses" the Secret Service has no keyring to store in: Allow
# ends in "Couldn’t set it up", the screen is told and drops the key.
#   wifi-programme.sh BUILD_DIR [keyring-refuses]    exit 77: skipped (not root, or a tool is missing)
set -uo pipefail

build=$(cd "${1:?build folder}" && pwd)
ici=$(cd "$(dirname "$0")" && pwd)
racine=$(cd "$ici/../.." && pwd)
xvfb="$racine/tests/interface/xvfb"
programme="$build/Kestrion/app/kestrion"
python=/usr/bin/python3
[ -x "$python" ] || python=python3
outils="$build/tools"
variante=${2:-}
case "$variante" in ''|keyring-refuses) ;; *) echo "wifi-programme.sh: unknown case $variante" >&2; exit 2 ;; esac

if [ "${KESTRION_IN_NETNS:-}" != 1 ]; then
  [ "$(id -u)" = 0 ] || { echo "skipped: a network namespace with its own avahi-daemon needs root"; exit 77; }
  for outil in unshare ip dbus-daemon avahi-daemon avahi-publish-service gnome-keyring-daemon gdbus; do
    command -v "$outil" >/dev/null 2>&1 || { echo "skipped: $outil is not installed"; exit 77; }
  done
  for exe in "$outils/fake-usbmuxd/fake-usbmuxd" "$outils/screen-sim/screen-sim"; do
    [ -x "$exe" ] || { echo "skipped: $exe is not built"; exit 77; }
  done
  exec "$racine/tests/support/netns-avahi.sh" "$0" "$@"
fi

. "$xvfb/bureau-xvfb.sh"
bureau_outils
bureau_sur_son_bus "$@"
captures="$build/captures/wifi${variante:+-$variante}"
rm -rf "$captures"
mkdir -p "$captures"
bureau_dossier

# The Secret Service on this session bus, unlocked; its files in the test's home.
export XDG_DATA_HOME="$HOME/.local/share"
mkdir -p "$HOME/keyring-run" && chmod 700 "$HOME/keyring-run"
if [ -z "$variante" ]; then
  printf '%s' "kestrion wifi test" | XDG_RUNTIME_DIR="$HOME/keyring-run" \
    gnome-keyring-daemon --foreground --unlock --components=secrets >"$dossier/keyring.log" 2>&1 &
else
  # No password, so no keyring: nothing can be stored.
  XDG_RUNTIME_DIR="$HOME/keyring-run" gnome-keyring-daemon --foreground --components=secrets \
    </dev/null >"$dossier/keyring.log" 2>&1 &
fi
pids+=($!)
for _ in $(seq 1 200); do
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true && break
  sleep 0.05
done
gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true ||
  { echo "skipped: the Secret Service did not start"; exit 77; }

bureau_demarrer 221 260
for _ in $(seq 1 100); do xwininfo -root -tree 2>/dev/null | grep -q '"tint2"' && break; sleep 0.1; done

bureau_dossiers_programme
# A finished installation: the installation window of a first start is not what this test reads.
mkdir -p "$XDG_CONFIG_HOME/kestrion" && printf '{\n  "installation.finie": true\n}\n' >"$XDG_CONFIG_HOME/kestrion/defaults.json"
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 QT_QPA_PLATFORM=xcb
journal="$XDG_STATE_HOME/kestrion/moteur-mac.log"
ecran="Écran simulé"
id_ecran="ecran-wifi-programme"

# The screen: a cable port, and a Wi-Fi port it opens once it keeps a key.
bureau_multiplexeur "$outils/fake-usbmuxd/fake-usbmuxd"
bureau_ecran "$outils/screen-sim/screen-sim" --wifi-port 38471 --wifi-address :: --announce --id "$id_ecran" \
  --name "$ecran" --mode mirror --area 1280x800
demarrer_programme() {
  "$programme" >>"$dossier/kestrion.out" 2>&1 &
  programme_pid=$!
  pids+=("$programme_pid")
}
demarrer_programme

fin() {
  cp "$journal" "$captures/moteur-mac.log" 2>/dev/null
  cp "$dossier/screen.jsonl" "$captures/screen.jsonl" 2>/dev/null
  cp "$dossier/kestrion.out" "$captures/kestrion.out" 2>/dev/null
  cp "$dossier/screen.err" "$captures/screen.err" 2>/dev/null
  echo quit >&4 2>/dev/null; echo quit >&3 2>/dev/null
  if [ "$echecs" -eq 0 ]; then echo "all checks passed; pictures and logs in $captures"; exit 0; fi
  echo "$echecs check(s) failed; pictures and logs in $captures"
  exit 1
}
# The first line of the engine log holding a text, waited for.
attendre_journal() { # TEXT [SECONDS]
  local limite=$(( ${2:-20} * 10 ))
  for _ in $(seq 1 "$limite"); do grep -qF -- "$1" "$journal" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}
attendre_ecran() { # EXTENDED-REGEX [SECONDS]
  local limite=$(( ${2:-20} * 10 ))
  for _ in $(seq 1 "$limite"); do grep -qE -- "$1" "$dossier/screen.jsonl" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}
verifier_journal() { # TEXT [SECONDS]
  if attendre_journal "$@"; then ok "log: $1"; else echec "no log line: $1"; fi
}

trouver_icone || { echec "no tray icon"; fin; }
# The panel: 344 wide, or 368 with the side margins of its own shadow under xcompmgr.
panneau() {
  local w WIDTH HEIGHT X Y SCREEN WINDOW
  for w in $(xdotool search --onlyvisible --class kestrion 2>/dev/null); do
    [ "$w" -eq $((id_icone)) ] && continue
    eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)"
    [ "${WIDTH:-0}" -eq 344 ] || [ "${WIDTH:-0}" -eq 368 ] && { echo "$w"; return; }
  done
}
ouvrir_panneau() {
  xdotool mousemove "$cx" "$cy" click 1
  for _ in $(seq 1 50); do [ -n "$(panneau)" ] && { sleep 0.6; return 0; }; sleep 0.1; done
  return 1
}
fermer_panneau() {
  [ -n "$(panneau)" ] || return 0
  xdotool mousemove "$cx" "$cy" click 1
  for _ in $(seq 1 50); do [ -z "$(panneau)" ] && return 0; sleep 0.1; done
  return 1
}
photo_panneau() { # NAME
  local p X Y WIDTH HEIGHT SCREEN WINDOW
  p=$(panneau)
  [ -n "$p" ] || return 1
  eval "$(xdotool getwindowgeometry --shell "$p")"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$captures/$1.png"
}
arbre() { "$python" "$xvfb/arbre-atspi.py" kestrion 10 2>>"$dossier/atspi.err"; }
# Waits until the open panel's accessible tree holds "role<TAB>name".
attendre_arbre() { # ROLE NAME [SECONDS]
  local limite=$(( ${3:-10} * 2 ))
  for _ in $(seq 1 "$limite"); do arbre | grep -qF "$1"$'\t'"$2" && return 0; sleep 0.5; done
  return 1
}
verifier_arbre() { # ROLE NAME [SECONDS]
  if attendre_arbre "$@"; then ok "panel shows: $1 $2"; else echec "panel lacks: $1 $2 (tree: $(arbre | tr '\n' '|'))"; fi
}
# The pairing items of the program's service for the screen, as the Secret Service lists them.
cles_gardees() {
  gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
    --method org.freedesktop.Secret.Service.SearchItems \
    "{'service': 'com.quillhaven.kestrion.pairing', 'account': '$id_ecran'}" 2>/dev/null
}

# 1. The screen on the cable asks for a display: a cable session, its Wi-Fi row offering "Allow".
for commande in "attach 1 SIMULATEDSCREEN01" "paired 1" "connect 1 forward $port"; do echo "$commande" >&3; done
attendre_journal 'inSession(cable)' 30 || { echec "no cable session came"; fin; }
ok "a cable session"
verifier_journal "Wi-Fi par le câble : l'écran dit qu'il ne garde aucune clé pour ce Mac" 5
verifier_journal "interface : ligne « Wi-Fi » du menu de session : jamaisAutorise" 10
grep -q "/org/freedesktop/secrets/collection/[^']*/[0-9]" <<<"$(cles_gardees)" && echec "a key is kept before Allow: $(cles_gardees)"
ouvrir_panneau || { echec "the session panel did not open"; fin; }
verifier_arbre "label" "$ecran, Connected with cable"
verifier_arbre "label" "Wi-Fi, Use it without the cable"
photo_panneau "1-session-cable-allow"

# 2. "Allow", clicked where the panel draws it.
if lieu=$("$python" "$xvfb/element-atspi.py" place kestrion "push button" "Allow $ecran on Wi-Fi" 10 2>>"$dossier/atspi.err"); then
  read -r ax ay <<<"$lieu"
  xdotool mousemove "$ax" "$ay" click 1
  ok "Allow clicked at $ax,$ay"
else
  echec "no Allow button on the panel"; fin
fi
verifier_journal "interface : ligne « Wi-Fi », bouton pour $ecran" 5
verifier_journal "interface : geste « ouvrir le Wi-Fi pour cet écran »" 5
verifier_journal "Wi-Fi par le câble : geste de la personne, clé donnée à « $ecran » sur le câble" 5
verifier_journal "interface : ligne « Wi-Fi » du menu de session : enCours" 5
attendre_ecran '"event":"keyKept"' 10 && ok "the screen keeps the key" || echec "the screen kept no key"
if [ "$variante" = keyring-refuses ]; then
  verifier_journal "Wi-Fi par le câble : l'écran a rangé la clé, mais le trousseau de ce Mac l'a refusée (code " 10
  verifier_journal "interface : ligne « Wi-Fi » du menu de session : echec (macKeychain)" 10
  attendre_ecran '"type":"wifiKey","step":"refused","reason":"host"' 10 && ok "the screen was told: refused by the host" ||
    echec "the screen was not told"
  attendre_ecran '"event":"keyDropped"' 5 && ok "the screen dropped the key" || echec "the screen still keeps the key"
  grep -q "/org/freedesktop/secrets/collection/[^']*/[0-9]" <<<"$(cles_gardees)" && echec "a key was kept: $(cles_gardees)"
  verifier_arbre "label" "Wi-Fi, Couldn’t set it up"
  verifier_arbre "push button" "Try again, Wi-Fi for $ecran"
  photo_panneau "2-trousseau-refuse"
  lignes=$(wc -l <"$journal")
  fermer_panneau || echec "the panel did not close"
  verifier_journal "interface : menu fermé, la fin de l'ouverture du Wi-Fi a été vue" 5
  for _ in $(seq 1 50); do tail -n +"$lignes" "$journal" | grep -qF "du menu de session : jamaisAutorise" && break; sleep 0.1; done
  tail -n +"$lignes" "$journal" | grep -qF "du menu de session : jamaisAutorise" && ok "the row offers Allow again" ||
    echec "the row does not offer Allow again"
  grep -qF "Bonjour : une clé du Wi-Fi est gardée" "$journal" && echec "the search on Wi-Fi started without a key"
  fin
fi
verifier_journal "Wi-Fi par le câble : clé rangée des deux côtés pour « $ecran », confirmé à l'écran" 10
verifier_journal "interface : ligne « Wi-Fi » du menu de session : fait" 10
attendre_ecran '"type":"wifiKey","step":"done"' 10 && ok "the screen was told: done" || echec "no done to the screen"

# 3. The key is in the Secret Service, under the screen's id.
grep -q "/org/freedesktop/secrets/collection/[^']*/[0-9]" <<<"$(cles_gardees)" &&
  ok "the Secret Service keeps the pairing key of $id_ecran" || echec "no key in the Secret Service: $(cles_gardees)"
verifier_arbre "label" "Wi-Fi, Works without the cable"
photo_panneau "2-session-cable-fait"

# 4. Closing the panel acknowledges the end: the row falls back to "Set up again".
fermer_panneau || echec "the panel did not close"
verifier_journal "interface : menu fermé, la fin de l'ouverture du Wi-Fi a été vue" 5
verifier_journal "interface : ligne « Wi-Fi » du menu de session : dejaAutorise" 10
attendre_ecran '"event":"announced"' 5 && ok "the screen announces itself on Wi-Fi" || echec "the screen did not announce itself"

# 5. The cable detached: the program finds the screen on Wi-Fi and shows it there.
echo "detach 1" >&3
verifier_journal "inSession(wifi)" 60
attendre_ecran '"type":"helloAck".*"proof":"ok"' 10 && ok "the program proved it holds the screen's key" ||
  echec "no helloAck with a right proof on Wi-Fi"
attendre_ecran '"link":"wifi","peer"' 5 || echec "the screen saw no Wi-Fi link"
ouvrir_panneau || echec "the panel did not open on Wi-Fi"
verifier_arbre "label" "$ecran, Connected over Wi-Fi"
photo_panneau "3-session-wifi"
fermer_panneau || echec "the panel did not close"

# 6. The cable back. While the Wi-Fi link shows the display it stays; once the
# screen ends its display, the cable beside the idle Wi-Fi link takes its place
# and the screen's next request is shown over the cable.
for commande in "attach 1 SIMULATEDSCREEN01" "paired 1"; do echo "$commande" >&3; done
verifier_journal "câble : appareil branché (mux device ID 1)" 10
lignes=$(wc -l <"$journal")
echo "end user" >&4
attendre_cable() {
  for _ in $(seq 1 300); do
    tail -n +"$lignes" "$journal" | grep -qF 'inSession(cable)' && return 0
    sleep 0.1
  done
  return 1
}
if attendre_cable; then ok "back on the cable: inSession(cable)"; else echec "no cable session after the cable came back"; fi
attendre_ecran '"event":"linkSetAside"' 5 && ok "the screen answered the cable beside its Wi-Fi link" ||
  echec "the screen saw no cable link beside Wi-Fi"
verifier_journal "Wi-Fi par le câble : l'écran dit qu'il garde une clé pour ce Mac" 5
ouvrir_panneau || echec "the panel did not open on the cable again"
verifier_arbre "label" "$ecran, Connected with cable"
verifier_arbre "push button" "Set up again, Wi-Fi for $ecran"
photo_panneau "4-session-cable-de-nouveau"

# 7. "Set up again" with a key kept on both sides: the screen asks its person
# first. Declined there, then "Try again" and allowed: the key is replaced.
cliquer_bouton() { # NAME
  local lieu ax ay
  lieu=$("$python" "$xvfb/element-atspi.py" place kestrion "push button" "$1" 10 2>>"$dossier/atspi.err") || return 1
  read -r ax ay <<<"$lieu"
  xdotool mousemove "$ax" "$ay" click 1
}
cliquer_bouton "Set up again, Wi-Fi for $ecran" && ok "Set up again clicked" || echec "no Set up again button"
attendre_ecran '"event":"keyPending"' 10 && ok "the screen waits for its person" || echec "the screen did not answer pending"
verifier_journal "Wi-Fi par le câble : l'écran garde déjà une clé pour ce Mac et attend le geste de la personne" 5
verifier_journal "interface : ligne « Wi-Fi » du menu de session : attendLAppareil" 5
verifier_arbre "label" "Wi-Fi, Tap Allow on $ecran"
photo_panneau "5-attend-l-ecran"
echo "decline" >&4
verifier_journal "Wi-Fi par le câble : refusé par l'écran (declined), rien n'est gardé" 5
verifier_journal "interface : ligne « Wi-Fi » du menu de session : refuseSurAppareil (declined)" 5
verifier_arbre "label" "Wi-Fi, Declined on $ecran"
photo_panneau "6-refuse-sur-l-ecran"
cliquer_bouton "Try again, Wi-Fi for $ecran" && ok "Try again clicked" || echec "no Try again button"
deux_attentes() { [ "$(grep -c '"event":"keyPending"' "$dossier/screen.jsonl")" -ge 2 ]; }
for _ in $(seq 1 100); do deux_attentes && break; sleep 0.1; done
deux_attentes && ok "asked again on the screen" || echec "no second pending"
echo "allow" >&4
verifier_journal "Wi-Fi par le câble : clé remplacée des deux côtés pour « $ecran », confirmé à l'écran" 10
[ "$(grep -c '"event":"keyKept"' "$dossier/screen.jsonl")" -eq 2 ] && ok "the screen keeps the new key" ||
  echec "the screen kept $(grep -c '"event":"keyKept"' "$dossier/screen.jsonl") keys, not 2"
items=$(cles_gardees | grep -o "/org/freedesktop/secrets/collection/[^']*/[0-9]*" | sort -u | wc -l)
[ "$items" -eq 1 ] && ok "one key item for the screen in the Secret Service" || echec "$items key items: $(cles_gardees)"
verifier_arbre "label" "Wi-Fi, Works without the cable"
fermer_panneau || echec "the panel did not close"
verifier_journal "interface : ligne « Wi-Fi » du menu de session : dejaAutorise" 5

# 8. The next start, without the cable: the key comes from the Secret Service
# and the screen is found and shown on Wi-Fi alone.
kill -TERM "$programme_pid"
wait "$programme_pid" && ok "the program ended the ordinary way" || echec "the program ended with status $?"
echo "detach 1" >&3
lignes=$(wc -l <"$journal")
demarrer_programme
trouver_icone || { echec "no tray icon after the restart"; fin; }
nouvelles() { tail -n +"$lignes" "$journal"; }
for _ in $(seq 1 300); do nouvelles | grep -qF 'inSession(wifi)' && break; sleep 0.1; done
nouvelles | grep -qF "Bonjour : une clé du Wi-Fi est gardée, la recherche des écrans commence" &&
  ok "at start the kept key starts the search on Wi-Fi" || echec "no search on Wi-Fi at start"
nouvelles | grep -qF 'inSession(wifi)' && ok "a Wi-Fi session without the cable after the restart" ||
  echec "no Wi-Fi session after the restart"
# The only key the program has now is the Secret Service's: the screen's TLS
# took it, and the hello proof made with it checks against the screen's own.
grep '"event":"tls"' "$dossier/screen.jsonl" | tail -n 1 | grep -q '"ok":true' &&
  grep '"type":"helloAck"' "$dossier/screen.jsonl" | tail -n 1 | grep -q '"proof":"ok"' &&
  ok "the key from the Secret Service is the screen's" || echec "the restarted program's key is not the screen's"
ouvrir_panneau || echec "the panel did not open after the restart"
verifier_arbre "label" "$ecran, Connected over Wi-Fi"
photo_panneau "7-wifi-apres-redemarrage"
fermer_panneau || echec "the panel did not close"

import -window root "$captures/8-bureau.png"
fin

#!/usr/bin/env python3
# Prints the accessible tree of one application as "role<TAB>name" lines, skipping
# elements that are not showing: what a screen reader reaches.
import sys
import time

import pyatspi


def trouver(nom, delai):
    fin = time.time() + delai
    while time.time() < fin:
        bureau = pyatspi.Registry.getDesktop(0)
        for i in range(bureau.childCount):
            app = bureau.getChildAtIndex(i)
            if app is not None and app.name.lower() == nom:
                return app
        time.sleep(0.2)
    return None


def parcourir(noeud, lignes):
    try:
        etats = noeud.getState()
    except Exception:
        return
    if not etats.contains(pyatspi.STATE_SHOWING):
        return
    if noeud.name:
        lignes.append(f"{noeud.getRoleName()}\t{noeud.name}")
    for i in range(noeud.childCount):
        enfant = noeud.getChildAtIndex(i)
        if enfant is not None:
            parcourir(enfant, lignes)


app = trouver(sys.argv[1], float(sys.argv[2]) if len(sys.argv) > 2 else 10)
if app is None:
    print("no application " + sys.argv[1], file=sys.stderr)
    sys.exit(1)
lignes = []
for i in range(app.childCount):
    parcourir(app.getChildAtIndex(i), lignes)
print("\n".join(lignes))

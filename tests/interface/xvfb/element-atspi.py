#!/usr/bin/env python3
# Finds the first showing element of one application whose role and name match,
# then presses it (its default action) or prints its screen centre "X Y", so
# that a test can click it as a person does:
#   element-atspi.py press|place APP ROLE NAME [SECONDS]
# Exit status 1 when it is not found in time.
import sys
import time

import pyatspi


def chercher(noeud, role, nom):
    try:
        if not noeud.getState().contains(pyatspi.STATE_SHOWING):
            return None
        if noeud.getRoleName() == role and noeud.name == nom:
            return noeud
        for i in range(noeud.childCount):
            enfant = noeud.getChildAtIndex(i)
            if enfant is not None:
                trouve = chercher(enfant, role, nom)
                if trouve is not None:
                    return trouve
    except Exception:
        return None
    return None


def agir(geste, cible):
    if geste == "press":
        cible.queryAction().doAction(0)
        return True
    boite = cible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    if boite.width > 0 and boite.height > 0:
        print(f"{boite.x + boite.width // 2} {boite.y + boite.height // 2}")
        return True
    return False


def main():
    geste, app_nom, role, nom = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
    if geste not in ("press", "place"):
        print(f"unknown gesture: {geste}", file=sys.stderr)
        return 2
    fin = time.time() + (float(sys.argv[5]) if len(sys.argv) > 5 else 10)
    while time.time() < fin:
        bureau = pyatspi.Registry.getDesktop(0)
        for i in range(bureau.childCount):
            app = bureau.getChildAtIndex(i)
            if app is None or app.name.lower() != app_nom:
                continue
            for j in range(app.childCount):
                cible = chercher(app.getChildAtIndex(j), role, nom)
                if cible is not None and agir(geste, cible):
                    return 0
        time.sleep(0.2)
    print(f"not found: {role} {nom}", file=sys.stderr)
    return 1


sys.exit(main())

#!/usr/bin/python3
# Prints the accessibility tree of one application as "role<TAB>name" lines,
# depth first, for the X server tests. Exit status 2 when the application is
# not on the accessibility bus.
import sys

import pyatspi


def parcourir(noeud, profondeur=0):
    if noeud is None or profondeur > 60:
        return
    try:
        etats = noeud.getState()
        if not etats.contains(pyatspi.STATE_SHOWING) and profondeur > 1:
            return
        print(f"{noeud.getRoleName()}\t{noeud.name}")
        for i in range(noeud.childCount):
            parcourir(noeud.getChildAtIndex(i), profondeur + 1)
    except Exception as erreur:  # a node going away while it is read
        print(f"erreur\t{erreur}", file=sys.stderr)


def main():
    nom = sys.argv[1]
    bureau = pyatspi.Registry.getDesktop(0)
    for i in range(bureau.childCount):
        app = bureau.getChildAtIndex(i)
        if app is not None and app.name == nom:
            parcourir(app)
            return 0
    return 2


if __name__ == "__main__":
    sys.exit(main())

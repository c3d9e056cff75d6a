#!/usr/bin/env python3
"""Writes an AM1 single-point deck of the all-trans n-alkane CnH(2n+2)
(6n + 2 orbitals), for timing the single point against the orbital count.
Usage: make_alkane_deck.py N DECK"""
import math
import sys

CC, CH, ANGLE = 1.53, 1.10, math.radians(112.0)


def alkane(n):
    """Carbon zigzag in the xy plane, two hydrogens per carbon above and
    below it, one more at each end along the chain."""
    dx, dy = CC * math.sin(ANGLE / 2), CC * math.cos(ANGLE / 2)
    carbons = [(i * dx, (i % 2) * dy, 0.0) for i in range(n)]
    atoms = [("C", c) for c in carbons]
    half = math.radians(109.5) / 2
    for i, (x, y, z) in enumerate(carbons):
        out = -1.0 if i % 2 == 0 else 1.0  # away from the neighbours
        for side in (-1.0, 1.0):
            atoms.append(("H", (x, y + out * CH * math.cos(half), side * CH * math.sin(half))))
    for end, sign in ((0, -1.0), (n - 1, 1.0)):
        x, y, z = carbons[end]
        up = 1.0 if end % 2 == 0 else -1.0  # where the next carbon of the zigzag would be
        atoms.append(("H", (x + sign * CH * math.sin(ANGLE / 2), y + up * CH * math.cos(ANGLE / 2), z)))
    return atoms


def main(n, path):
    n = int(n)
    with open(path, "w") as deck:
        deck.write(f" AM1 1SCF NOINTER\n C{n}H{2 * n + 2}: AM1 single point\n all-trans zigzag\n")
        for symbol, (x, y, z) in alkane(n):
            deck.write(f" {symbol:<2} {x:12.6f} 0 {y:12.6f} 0 {z:12.6f} 0\n")


if __name__ == "__main__":
    main(*sys.argv[1:3])

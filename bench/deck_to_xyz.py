#!/usr/bin/env python3
"""Writes the geometry of a Cartesian quorb deck as an XYZ file, for running
the same molecule through another program.  Usage: deck_to_xyz.py DECK XYZ"""
import sys

def main(deck_path, xyz_path):
    with open(deck_path) as deck:
        records = deck.read().splitlines()[3:]
    atoms = []
    for record in records:
        words = record.split()
        if not words or words[0] == '0':
            break
        symbol = ''.join(c for c in words[0] if c.isalpha()).capitalize()
        if symbol in ('Xx', 'Tv'):
            continue
        atoms.append((symbol, words[1], words[3], words[5]))
    with open(xyz_path, 'w') as out:
        out.write(f"{len(atoms)}\n{deck_path}\n")
        for symbol, x, y, z in atoms:
            out.write(f"{symbol} {x} {y} {z}\n")

if __name__ == '__main__':
    main(*sys.argv[1:3])

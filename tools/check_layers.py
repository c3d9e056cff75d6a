#!/usr/bin/env python3
"""Fails when an include in src/ crosses the layers of the source folders.

The folders form layers, bottom to top:
  common -> params, geometry -> integrals -> scf -> energy
         -> optimize, vib, paths -> report -> driver
A file may include headers of its own folder and of folders below it, never
of a folder above.  So nothing outside driver/ includes driver/, and nothing
below report/ includes report/.  src/main.cpp may include anything.

Usage: python3 tools/check_layers.py [source-root]   (default: src next to tools/)
"""

import re
import sys
from pathlib import Path

RANKS = {
    "common": 0,
    "params": 1,
    "geometry": 1,
    "integrals": 2,
    "scf": 3,
    "energy": 4,
    "optimize": 5,
    "vib": 5,
    "paths": 5,
    "report": 6,
    "driver": 7,
}

# Includes that still cross the layers, each with the reason; an entry that
# no longer matches an include is reported too, so the list only shrinks.
KNOWN_CROSSINGS = {}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/[^"]*"')


def check(root: Path) -> list[str]:
    problems = []
    seen_crossings = set()
    for path in sorted(p for p in root.rglob("*") if p.suffix in (".h", ".cpp") and p.is_file()):
        relative = path.relative_to(root)
        if relative == Path("main.cpp"):
            continue
        if len(relative.parts) < 2 or relative.parts[0] not in RANKS:
            problems.append(f"{root.name}/{relative}: not in a layered folder ({', '.join(RANKS)})")
            continue
        folder = relative.parts[0]
        lines = path.read_text(encoding="utf-8", errors="replace").splitlines()
        for number, line in enumerate(lines, start=1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = match.group(1)
            header = line.split('"')[1]
            if target not in RANKS:
                problems.append(f"{root.name}/{relative}:{number}: includes \"{header}\" from unknown folder {target}/")
            elif RANKS[target] > RANKS[folder]:
                key = (relative.as_posix(), header)
                if key in KNOWN_CROSSINGS:
                    seen_crossings.add(key)
                    continue
                problems.append(
                    f"{root.name}/{relative}:{number}: {folder}/ (layer {RANKS[folder]}) includes \"{header}\""
                    f" from {target}/ (layer {RANKS[target]}), above it"
                )
    for key in sorted(set(KNOWN_CROSSINGS) - seen_crossings):
        problems.append(f"tools/check_layers.py: known crossing {key[0]} -> {key[1]} is gone; remove it from the list")
    return problems


def main() -> int:
    root = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "src"
    problems = check(root)
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} layering problem(s)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

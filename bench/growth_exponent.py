#!/usr/bin/env python3
"""Whole-process time of AM1 single points of all-trans n-alkanes against
their orbital count, one core and one thread, best of N runs each, and the
growth exponent: the slope of log(time) against log(orbitals), overall and
between neighbouring sizes.
Usage: growth_exponent.py [quorb-binary] [runs]"""
import math
import os
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
binary = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build", "quorb"))
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
carbons = [3, 6, 10, 20, 28, 50, 100, 150, 200]
core = os.environ.get("BENCH_CORE", "0")
env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")

rows = []
with tempfile.TemporaryDirectory() as work:
    for n in carbons:
        deck = os.path.join(work, f"c{n}.dat")
        subprocess.run([sys.executable, os.path.join(here, "make_alkane_deck.py"), str(n), deck], check=True)
        best = math.inf
        for _ in range(runs):
            start = time.perf_counter()
            subprocess.run(["taskset", "-c", core, binary, deck], cwd=work, env=env, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            best = min(best, time.perf_counter() - start)
        rows.append((6 * n + 2, best))

print(f"{'orbitals':>8} {'seconds':>9} {'local exponent':>15}")
for k, (orbitals, seconds) in enumerate(rows):
    local = ""
    if k > 0:
        o0, s0 = rows[k - 1]
        local = f"{math.log(seconds / s0) / math.log(orbitals / o0):15.2f}"
    print(f"{orbitals:8d} {seconds:9.4f} {local}")
xs = [math.log(o) for o, _ in rows]
ys = [math.log(s) for _, s in rows]
mx, my = sum(xs) / len(xs), sum(ys) / len(ys)
slope = sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)
print(f"growth exponent (least squares, {rows[0][0]}-{rows[-1][0]} orbitals): {slope:.2f}")

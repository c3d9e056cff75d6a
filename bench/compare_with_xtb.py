#!/usr/bin/env python3
"""Whole-process single points of quorb and of the tight-binding program xtb
(Debian package xtb, GFN2) on the same geometries, side by side in one run.

Each deck runs alternately with quorb (and, with --baseline, a second quorb
binary) and with `xtb --sp` on its geometry, pinned to one core with one
thread each, the order turning from round to round; the best wall time of N
runs and the largest peak memory are kept, and the ratio xtb / quorb is
printed.

Usage: compare_with_xtb.py [--runs N] [--core K] [--baseline BINARY] QUORB DECK...
"""
import argparse
import os
import pathlib
import resource
import shutil
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import deck_to_xyz  # noqa: E402


def timed(command, cwd, core):
    """Wall seconds and peak resident MiB of one run of `command`."""
    start = time.perf_counter()
    child = subprocess.Popen(['taskset', '-c', str(core)] + command, cwd=cwd,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"{' '.join(command)} failed in {cwd}")
    return wall, usage.ru_maxrss / 1024.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--runs', type=int, default=5)
    parser.add_argument('--core', type=int, default=0)
    parser.add_argument('--baseline', help='a second quorb binary, timed in the same rounds')
    parser.add_argument('quorb')
    parser.add_argument('decks', nargs='+')
    args = parser.parse_args()
    if not shutil.which('xtb'):
        raise SystemExit('xtb is not installed (apt-get install xtb)')
    os.environ.update(OMP_NUM_THREADS='1', OPENBLAS_NUM_THREADS='1', MKL_NUM_THREADS='1', OMP_STACKSIZE='1G')
    resource.setrlimit(resource.RLIMIT_STACK, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))

    programs = [('quorb', [os.path.abspath(args.quorb)])]
    if args.baseline:
        programs.append(('baseline', [os.path.abspath(args.baseline)]))
    print(f"{'deck':22} {'atoms':>6} " + ' '.join(f"{name + '_s':>11} {name + '_MiB':>12}" for name, _ in programs)
          + f" {'xtb_s':>9} {'xtb_MiB':>9} " + ' '.join(f"{'xtb/' + name:>14}" for name, _ in programs))
    with tempfile.TemporaryDirectory() as work:
        for deck in args.decks:
            name = pathlib.Path(deck).stem
            folder = pathlib.Path(work) / name
            folder.mkdir()
            shutil.copy(deck, folder / f"{name}.dat")
            deck_to_xyz.main(deck, str(folder / f"{name}.xyz"))
            atoms = (folder / f"{name}.xyz").read_text().split('\n', 1)[0]
            best = {label: (float('inf'), 0.0) for label, _ in programs + [('xtb', [])]}
            # The order turns each round: a program started right after
            # another runs on caches and pages that the other has taken, and
            # the best of N would otherwise always charge that to the same one.
            order = programs + [('xtb', ['xtb'])]
            for round_index in range(args.runs):
                turn = round_index % len(order)
                for label, command in order[turn:] + order[:turn]:
                    tail = [f"{name}.xyz", '--sp'] if label == 'xtb' else [f"{name}.dat"]
                    wall, mib = timed(command + tail, folder, args.core)
                    best[label] = (min(best[label][0], wall), max(best[label][1], mib))
            xtb = best['xtb'][0]
            print(f"{name:22} {atoms:>6} "
                  + ' '.join(f"{best[label][0]:11.4f} {best[label][1]:12.1f}" for label, _ in programs)
                  + f" {xtb:9.4f} {best['xtb'][1]:9.1f} "
                  + ' '.join(f"{xtb / best[label][0]:14.2f}" for label, _ in programs), flush=True)


if __name__ == '__main__':
    main()

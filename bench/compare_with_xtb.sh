#!/usr/bin/env bash
# Whole-process single points of quorb and of the tight-binding program xtb
# (Debian package xtb, GFN2 by default) on the same geometries, side by side
# in one run: each pair is timed alternately on one core, one thread each,
# and the best of N runs is kept.  Prints wall seconds, peak MiB and the
# ratio xtb / quorb.
# Usage: bench/compare_with_xtb.sh [quorb-binary] [runs] deck ...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=$(realpath "${1:-$here/../build/quorb}")
runs=${2:-5}
shift 2 || shift $#
decks=("$@")
[ ${#decks[@]} -gt 0 ] || decks=("$here"/decks/*.1scf.dat)
command -v xtb >/dev/null || { echo "xtb is not installed (apt-get install xtb)" >&2; exit 2; }
core=${BENCH_CORE:-0}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ulimit -s unlimited 2>/dev/null || true
export OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 MKL_NUM_THREADS=1 OMP_STACKSIZE=1G

best() { sort -n | head -1; }
timed() { # label command... ; appends "wall rss" to $work/label
  local label=$1; shift
  /usr/bin/time -f '%e %M' -o "$work/t" taskset -c "$core" "$@" >/dev/null 2>&1 || true
  cat "$work/t" >> "$work/$label"
}

printf '%-22s %6s %9s %9s %9s %9s %7s\n' deck atoms quorb_s quorb_MiB xtb_s xtb_MiB xtb/quorb
for deck in "${decks[@]}"; do
  name=$(basename "$deck" .dat)
  mkdir -p "$work/$name"
  cp "$deck" "$work/$name/$name.dat"
  python3 "$here/deck_to_xyz.py" "$deck" "$work/$name/$name.xyz"
  : > "$work/q"; : > "$work/x"
  for _ in $(seq "$runs"); do
    (cd "$work/$name" && timed q "$binary" "$name.dat")
    (cd "$work/$name" && timed x xtb "$name.xyz" --sp)
  done
  q=$(awk '{print $1}' "$work/q" | best); qm=$(awk '{print $2}' "$work/q" | sort -n | tail -1)
  x=$(awk '{print $1}' "$work/x" | best); xm=$(awk '{print $2}' "$work/x" | sort -n | tail -1)
  atoms=$(head -1 "$work/$name/$name.xyz")
  printf '%-22s %6s %9s %9.1f %9s %9.1f %7.2f\n' "$name" "$atoms" "$q" "$(awk "BEGIN{print $qm/1024}")" \
    "$x" "$(awk "BEGIN{print $xm/1024}")" "$(awk "BEGIN{print $x/($q>0?$q:0.005)}")"
done

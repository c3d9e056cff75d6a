#!/usr/bin/env bash
# Times whole-process runs of the benchmark decks: wall and user seconds,
# peak resident memory, and the SCF count from the report.
# Usage: bench/run_decks.sh [quorb-binary] [deck ...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=${1:-$here/../build/quorb}
shift || true
decks=("$@")
[ ${#decks[@]} -gt 0 ] || decks=("$here"/decks/*.dat)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '%-24s %9s %9s %10s %6s\n' deck wall_s user_s peak_MiB scf
for deck in "${decks[@]}"; do
  name=$(basename "$deck" .dat)
  cp "$deck" "$work/$name.dat"
  best_wall=""; best_user=""; peak=""
  for _ in 1 2 3; do
    /usr/bin/time -f '%e %U %M' -o "$work/time" taskset -c 0 "$binary" "$work/$name.dat" >/dev/null 2>&1 || true
    read -r wall user rss < "$work/time"
    if [ -z "$best_wall" ] || awk "BEGIN{exit !($wall < $best_wall)}"; then
      best_wall=$wall; best_user=$user; peak=$rss
    fi
  done
  scf=$(grep -E 'SCF CALCULATIONS' "$work/$name.out" 2>/dev/null | head -1 | awk '{print $NF}' || true)
  printf '%-24s %9s %9s %10.1f %6s\n' "$name" "$best_wall" "$best_user" "$(awk "BEGIN{print $peak/1024}")" "${scf:--}"
done

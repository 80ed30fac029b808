#!/usr/bin/env bash
# The large-molecule runs of BENCHMARKS.md, end to end (coordinates and
# property files in, quib.dat out), each timed with its peak memory:
#   chain402      a linear molecule of 2,202 atoms with 402 protons, one conformer
#   alkane2000    C666H1334: 2,000 atoms, 1,334 protons, 10 conformers
# Both are solved in sub-systems of at most 14 spins (the default -mss).
#
#   bench/large_molecules.sh [case ...]     (default: both)
#
# QUIB (default build/quib) is the program run; the working directories are
# written by bench/make_chain_molecule.py under build/large-molecules/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
quib="${QUIB:-$root/build/quib}"
work="$root/build/large-molecules"
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(chain402 alkane2000)

for name in "${cases[@]}"; do
  case "$name" in
    chain402) shape=(--alkane 200 --polyyne 1600 --conformers 1) ;;
    alkane2000) shape=(--alkane 666 --polyyne 0 --conformers 10) ;;
    *) echo "bench/large_molecules.sh: no case $name (chain402, alkane2000)" >&2; exit 2 ;;
  esac
  rm -rf "${work:?}/$name"
  python3 "$root/bench/make_chain_molecule.py" "${shape[@]}" "$work/$name"
  cd "$work/$name"
  /usr/bin/time -f '%e %M' -o time.txt "$quib" > quib.log 2>&1 || {
    tail -n 5 quib.log
    exit 1
  }
  read -r wall rss_kb < time.txt
  systems="$(grep -c '^end' tmpquib_frag.av)"
  lines="$(awk '/non-zero transitions/ { n += $1 } END { print n + 0 }' quib.log)"
  printf '%-11s %7.1f s wall  %6d MB peak RSS  %4d sub-systems  %d lines  (%s)\n' \
    "$name" "$wall" "$((rss_kb / 1024))" "$systems" "$lines" "$(tail -n 1 quib.log)"
done

#!/usr/bin/env bash
# Whole quib runs on real molecules of 18-22 protons (BENCHMARKS.md, "Real
# molecules under -weak"): each run three times, the median wall time, peak
# memory and the largest difference of its quib.dat from the reference run
# (fraction of the reference's tallest point):
#   strychnine  22 protons (tests/data/assigned/strychnine.txt); reference:
#               the default run, whose fragmentation scheme cuts no coupling
#               (its coupled groups of 14, 4 and 4 protons solved exactly)
#   menthol     20 protons, 14 spins (tests/data/assigned/menthol.txt); no
#               exact run (it needs 12.6 GiB); reference: -weak 50
#   ibuprofen   18 protons (11 spins) from the ORCA output of the fixtures,
#               couplings estimated by quib-prepare; reference: -nofrag
#               (exact). Skipped without ../shared.
# Runs: the default (fragments of at most 14 spins), -weak, -weak 50 and
# -mss 8, and for ibuprofen -nofrag. Menthol's runs are also set beside its
# measured spectrum (tests/data/assigned/menthol-1h.zip) by quib-compare.
#
#   bench/real_molecules.sh [molecule ...]
# QUIB (default build/quib) and QUIB_PREPARE (build/quib-prepare) are run as
# they are: pin them and set the threads outside (taskset -c 8,9 with
# OMP_NUM_THREADS=2 for the table).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
quib="$(realpath "${QUIB:-$root/build/quib}")"
prepare="$(realpath "${QUIB_PREPARE:-$root/build/quib-prepare}")"
work="$root/build/real-molecules"
molecules=("$@")
[ ${#molecules[@]} -gt 0 ] || molecules=(strychnine menthol ibuprofen)
ibuprofen="$root/../shared/fixtures/qc/orca/ibuprofen_nmr_orca.out"

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for name in "${molecules[@]}"; do
  rm -rf "${work:?}/$name"
  case "$name" in
    strychnine | menthol)
      python3 "$root/bench/make_assigned_molecule.py" "$root/tests/data/assigned/$name.txt" "$work/$name/input"
      program=-plain ;;
    ibuprofen)
      if [ ! -f "$ibuprofen" ]; then echo "$name: skipped (no $ibuprofen)"; continue; fi
      "$prepare" -o "$work/$name/input" --mf 400 --ref H=31.8 "$ibuprofen" > /dev/null
      program= ;;
    *) echo "bench/real_molecules.sh: no molecule $name (strychnine, menthol, ibuprofen)" >&2; exit 2 ;;
  esac
  runs=(default weak weak50 mss8)
  reference=default
  [ "$name" = menthol ] && reference=weak50
  [ "$name" = ibuprofen ] && runs+=(nofrag) && reference=nofrag
  for run in "${runs[@]}"; do
    case "$run" in
      default) options=() ;;
      nofrag) options=(-nofrag) ;;
      weak) options=(-weak) ;;
      weak50) options=(-weak 50) ;;
      mss8) options=(-mss 8) ;;
    esac
    dir="$work/$name/$run"
    walls=()
    for rep in 1 2 3; do
      rm -rf "$dir" && cp -r "$work/$name/input" "$dir"
      (cd "$dir" && /usr/bin/time -f '%e %M' -o time.txt "$quib" $program -lines -r -1 10 "${options[@]}" > quib.log 2>&1) || {
        tail -n 3 "$dir/quib.log"
        exit 1
      }
      read -r wall rss_kb < "$dir/time.txt"
      walls+=("$wall")
    done
    clusters="$(grep -m1 -o 'weak coupling .*: [0-9]* clusters' "$dir/quib.log" | grep -o '[0-9]* clusters' || true)"
    systems="$(grep -c 'spinsystem .* with' "$dir/quib.log" || true)"
    printf '%-10s %-8s %7.2f s median (%s)  %5d MB  %s systems %s\n' "$name" "$run" \
      "$(printf '%s\n' "${walls[@]}" | median)" "${walls[*]}" "$((rss_kb / 1024))" "$systems" "$clusters"
  done
  for run in "${runs[@]}"; do
    [ "$run" = "$reference" ] && continue
    printf '%-10s %-8s against %-8s %s\n' "$name" "$run" "$reference" \
      "$(python3 "$root/bench/spectrum_difference.py" "$work/$name/$reference/quib.dat" "$work/$name/$run/quib.dat")"
  done
  # Menthol against its measured spectrum (0.5-3.7 ppm: all its lines, no solvent).
  if [ "$name" = menthol ] && [ -x "$(dirname "$quib")/quib-compare" ]; then
    (cd "$work/$name" && "$(dirname "$quib")/quib-compare" --exp "$root/tests/data/assigned/menthol-1h.zip" \
      --range 0.5 3.7 "${runs[@]}" | grep -v '^# [a-z]*:')
  fi
done

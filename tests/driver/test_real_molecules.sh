#!/usr/bin/env bash
# Real molecules beyond 16 protons under -weak, from their published
# assignments (tests/data/assigned/): strychnine (22 protons) and menthol
# (20 protons in 14 spins). Each run must finish, name clusters that hold
# every spin once, and keep the couplings between clusters: strychnine's H13
# (1.276 ppm) is a doublet (10.4 Hz, H8) of 1:2:1 triplets (3.3 Hz to H12 and
# H14, both in other clusters), where sub-systems of 8 spins drop one of the
# two 3.3 Hz couplings; H22 (5.915 ppm) shows all 16 lines of its four
# couplings (7.0, 6.1, 1.79 and the 0.47 Hz to H14); menthol's hydroxyl
# proton, a cluster of its own, is a doublet of 4.8 Hz (H4). Against
# menthol's measured spectrum (quib-compare, when built) the -weak run must
# correlate better than sub-systems of 8 spins (r 0.949 against 0.938).
#
#   test_real_molecules.sh <quib executable>
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
quib="${1:-}"
if [ ! -x "$quib" ]; then
  echo "skipped: no quib executable given (argument 1)"
  exit 77
fi
quib="$(realpath "$quib")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}

# run NAME [OPTION...]: writes the working directory of NAME and runs quib
# -weak there (or with the options given instead).
run() {
  local name="$1"
  shift
  [ $# -gt 0 ] || set -- -weak -peaks -lw 0.3
  python3 "$root/bench/make_assigned_molecule.py" "$root/tests/data/assigned/$name.txt" "$work/$name" || return 1
  (cd "$work/$name" && "$quib" -plain -lines "$@" > quib.log 2>&1)
}

# clusters NAME SPINS: the log's clusters hold spins 1..SPINS once each.
clusters() {
  awk -v n="$2" '
    / cluster of / {
      sub(/.*spins?: */, ""); sub(/,.*/, "")
      for (i = 1; i <= NF; i++) {
        split($i, r, "-"); last = (2 in r) ? r[2] : r[1]
        for (s = r[1]; s <= last; s++) seen[s]++
      }
    }
    END { for (s = 1; s <= n; s++) if (seen[s] != 1) exit 1; exit length(seen) == n ? 0 : 1 }' "$work/$1/quib.log"
}

# maxima NAME LOW HIGH: the maxima of quib.peaks between LOW and HIGH ppm, "Hz height" per line.
maxima() {
  awk -v lo="$2" -v hi="$3" '/^# integration/ { exit } !/^#/ && NF == 3 && $1 > lo && $1 < hi { print $2, $3 }' \
    "$work/$1/quib.peaks"
}

# Runs the molecule (name, spins) and checks what every -weak run of one
# whole system must show; false when the run stopped.
run_whole() {
  if ! run "$1"; then
    fail "$1: quib -weak stopped:"
    tail -n 5 "$work/$1/quib.log"
    return 1
  fi
  grep -q "^All done.$" "$work/$1/quib.log" || fail "$1: no 'All done.'"
  grep -q "spinsystem  1 with  $2 spins" "$work/$1/quib.log" || fail "$1: not one system of $2 spins"
  clusters "$1" "$2" || fail "$1: the clusters do not hold each of the $2 spins once"
}

if run_whole strychnine 22; then
  grep -q "largest weakened coupling: |J/dnu| = 0\.0" "$work/strychnine/quib.log" ||
    fail "strychnine: no largest weakened coupling below 0.1"
  # H13: six lines, 3.3 Hz apart in two 1:2:1 triplets 10.4 Hz apart.
  maxima strychnine 1.24 1.31 | awk '
    { hz[NR] = $1; h[NR] = $2 }
    END {
      if (NR != 6) { print "H13: " NR " maxima, 6 expected"; exit 1 }
      for (t = 0; t <= 3; t += 3) {
        if (h[t + 2] < 1.8 * h[t + 1] || h[t + 2] < 1.8 * h[t + 3]) { print "H13: no 1:2:1 triplet"; exit 1 }
        if ((hz[t + 1] - hz[t + 2]) < 3.2 || (hz[t + 1] - hz[t + 2]) > 3.4 || (hz[t + 2] - hz[t + 3]) < 3.2 ||
            (hz[t + 2] - hz[t + 3]) > 3.4) { print "H13: triplet lines not 3.3 Hz apart"; exit 1 }
      }
      if (hz[2] - hz[5] < 10.3 || hz[2] - hz[5] > 10.5) { print "H13: triplets " hz[2] - hz[5] " Hz apart"; exit 1 }
    }' || fail "strychnine: H13 is no doublet of triplets (10.4, 3.3 Hz)"
  # H22: 16 lines over 7.0 + 6.1 + 1.79 + 0.47 = 15.36 Hz.
  maxima strychnine 5.88 5.95 | awk '
    NR == 1 { top = $1 } { bottom = $1 }
    END { if (NR != 16 || top - bottom < 15.26 || top - bottom > 15.46) { print "H22: " NR " maxima over " top - bottom " Hz"; exit 1 } }' ||
    fail "strychnine: H22 is not the 16 lines of its four couplings"
fi

if run_whole menthol 14; then
  maxima menthol 1.33 1.38 | awk '
    { hz[NR] = $1 }
    END { if (NR != 2 || hz[1] - hz[2] < 4.7 || hz[1] - hz[2] > 4.9) { print "OH: " NR " maxima"; exit 1 } }' ||
    fail "menthol: the hydroxyl proton is no doublet of 4.8 Hz"
fi

compare="$(dirname "$quib")/quib-compare"
if [ -x "$compare" ] && [ -f "$work/menthol/quib.lines" ]; then
  mv "$work/menthol" "$work/menthol-weak"
  if run menthol -mss 8; then
    "$compare" --exp "$root/tests/data/assigned/menthol-1h.zip" --range 0.5 3.7 "$work/menthol-weak" "$work/menthol" \
      > "$work/compare.txt" 2>&1 || fail "menthol: quib-compare stopped: $(tail -n 1 "$work/compare.txt")"
    # The ranked rows: rank, score, r, ..., directory; the first must be the -weak run, by r as well.
    awk '/^ +[0-9]+ / { r[$NF] = $3; if ($1 == 1) best = $NF }
         END { w = r[weak]; f = r[frag]; if (best != weak || !(w > f)) { print "r " w " (-weak) against " f " (-mss 8)"; exit 1 } }' \
      weak="$work/menthol-weak" frag="$work/menthol" "$work/compare.txt" ||
      fail "menthol: -weak is not closer to the measured spectrum than -mss 8"
  else
    fail "menthol: quib -mss 8 stopped"
  fi
fi

[ "$failed" -eq 0 ] && echo "strychnine and menthol under -weak: every spin in one cluster, the couplings between clusters kept, menthol closer to its measured spectrum than -mss 8"
exit "$failed"

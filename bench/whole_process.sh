#!/bin/sh
# Whole-process wall times of two quib executables side by side on prepared
# spin-system files (one chain of N protons each, no symmetry), alternating
# the two, and whether they write the same quib.dat.
#
#   bench/whole_process.sh OLD_QUIB NEW_QUIB [REPS] [SIZES...]
#
# Prints per size the median wall time of each (REPS runs, default 5, in
# milliseconds) and their ratio; the load average before and after.
set -eu
old=$1
new=$2
reps=${3:-5}
shift 2
[ $# -gt 0 ] && shift
sizes=${*:-8 12}
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
for n in $sizes; do
    mkdir -p "$work/$n/old" "$work/$n/new"
    python3 "$here/tests/mpi/make_systems.py" chain "$n" > "$work/$n/spins.dat"
    : > "$work/$n/old.t"
    : > "$work/$n/new.t"
    for r in $(seq "$reps"); do
        for which in old new; do
            exe=$old
            [ "$which" = new ] && exe=$new
            cd "$work/$n/$which"
            start=$(date +%s%N)
            "$exe" -f ../spins.dat 1 -mf 400 > log
            echo $(( ($(date +%s%N) - start) / 1000000 )) >> "$work/$n/$which.t"
        done
    done
    o=$(median < "$work/$n/old.t")
    w=$(median < "$work/$n/new.t")
    same=differ
    cmp -s "$work/$n/old/quib.dat" "$work/$n/new/quib.dat" && same=identical
    echo "$n spins: old $o ms, new $w ms (medians of $reps), old/new $(awk "BEGIN {printf \"%.2f\", $o / $w}"), quib.dat $same"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

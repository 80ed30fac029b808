#!/bin/sh
# One process with two OpenMP threads against `mpirun -np 2` with one thread
# each, alternating, on the mixed file of tests/mpi/make_systems.py (14, 13,
# 13 and 12 spins) and on four symmetric systems (mirror 14, mirror 13, two
# involutions 12, mirror 12). Prints wall and user time and the load of
# every run.
#
#   bench/mpi_side_by_side.sh [SERIAL_QUIB [MPI_QUIB [RUNS [MPIRUN_OPTIONS...]]]]
#       (default build/quib build-mpi/quib 2; e.g. "--mca mpi_yield_when_idle 1")
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
serial=$(realpath "${1:-$here/build/quib}")
mpi=$(realpath "${2:-$here/build-mpi/quib}")
runs=${3:-2}
[ $# -gt 3 ] && shift 3 || set --
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$here/tests/mpi/make_systems.py" mixed > "$work/mixed.dat"
for s in "mirror 14" "mirror 13" "double 12" "mirror 12"; do
    python3 "$here/bench/make_symmetric_systems.py" $s
done > "$work/symmetric.dat"
for f in mixed symmetric; do
    for r in $(seq "$runs"); do
        mkdir -p "$work/one" "$work/mpi"
        load=$(cut -d' ' -f1 /proc/loadavg)
        t=$(cd "$work/one" && { /usr/bin/time -f '%e s wall, %U s user' env OMP_NUM_THREADS=2 \
            "$serial" -f "../$f.dat" 4 -mf 400 > log; } 2>&1)
        echo "$f: one process, 2 threads (load $load): $t"
        load=$(cut -d' ' -f1 /proc/loadavg)
        t=$(cd "$work/mpi" && { /usr/bin/time -f '%e s wall, %U s user' env OMP_NUM_THREADS=1 \
            mpirun --allow-run-as-root --bind-to none "$@" -np 2 "$mpi" -f "../$f.dat" 4 -mf 400 > log; } 2>&1)
        echo "$f: mpirun -np 2, 1 thread each (load $load): $t"
    done
done

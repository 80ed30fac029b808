#!/bin/sh
# One spin system whose Mt blocks the MPI processes share: `mpirun -np P`
# with T OpenMP threads per process against one process with T threads and
# with P x T threads (where CORES hold that many), on a chain of N spins
# (tests/mpi/make_systems.py chain N, `quib -f spins.dat 1 -mf 400`). Every
# run is pinned to CORES (a run of more threads than cores is marked
# "oversubscribed"); quib.dat
# of every MPI run is compared with that of one process with the same
# threads (byte for byte). Prints each run's wall time, the peak RSS of each
# of its processes, and the load before it, then the medians and the
# speed-up over one process with T threads.
#
#   bench/mpi_shared_blocks.sh [SERIAL_QUIB [MPI_QUIB]]   (default build/quib build-mpi/quib)
#
# Settings from the environment (defaults in brackets):
#   SPINS    chain lengths                        ["14 15"]
#   NP       process counts                       ["1 2 4"]
#   THREADS  OpenMP threads per process           ["1 2"]
#   RUNS     runs of each setting (median)        [3]
#   CORES    cores for taskset                    [8-14]
# e.g. for one 16-spin system on cores 0-7:
#   SPINS=16 NP="2 4 8" THREADS="1 2" RUNS=1 CORES=0-7 bench/mpi_shared_blocks.sh
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
serial=$(realpath "${1:-$here/build/quib}")
mpi=$(realpath "${2:-$here/build-mpi/quib}")
spins=${SPINS:-"14 15"}
nps=${NP:-"1 2 4"}
threads=${THREADS:-"1 2"}
runs=${RUNS:-3}
cores=${CORES:-8-14}
core_count=$(taskset -c "$cores" nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here/examples/prepared/quib_pelk" "$here/examples/prepared/.quibrc" "$work/"

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# run LABEL DIR COMMAND...: times COMMAND in DIR RUNS times; appends the wall
# times to DIR/wall and prints one line per run.
run() {
    label=$1 dir=$2
    shift 2
    mkdir -p "$dir"
    cp "$work/quib_pelk" "$work/.quibrc" "$work/spins.dat" "$dir/"
    for r in $(seq "$runs"); do
        load=$(cut -d' ' -f1 /proc/loadavg)
        start=$(date +%s.%N)
        rm -f "$dir/rss"
        (cd "$dir" && "$@" > quib.log 2> err)
        end=$(date +%s.%N)
        wall=$(echo "$end - $start" | bc)
        rss=$(awk '/^peak-rss/ { printf "%s%.0f", sep, $2 / 1024; sep = " " }' "$dir/rss")
        echo "$wall" >> "$dir/wall"
        echo "$label: run $r: $wall s, peak RSS $rss MB (load $load)"
    done
}

for n in $spins; do
    python3 "$here/tests/mpi/make_systems.py" chain "$n" > "$work/spins.dat"
    serial_threads=$(for t in $threads; do for p in $nps; do echo "$t"; [ $((p * t)) -le "$core_count" ] && echo $((p * t)); done; done | sort -nu)
    for t in $serial_threads; do
        run "$n spins, one process, $t threads" "$work/$n-one-$t" env OMP_NUM_THREADS="$t" taskset -c "$cores" \
            /usr/bin/time -a -o rss -f "peak-rss %M" "$serial" -f spins.dat 1 -mf 400
    done
    for t in $threads; do
        for p in $nps; do
            note=""
            [ $((p * t)) -gt "$core_count" ] && note=" (oversubscribed: $((p * t)) threads on $core_count cores)"
            run "$n spins, mpirun -np $p, $t threads each$note" "$work/$n-mpi-$p-$t" env OMP_NUM_THREADS="$t" \
                taskset -c "$cores" mpirun --allow-run-as-root --oversubscribe --bind-to none -np "$p" \
                /usr/bin/time -a -o rss -f "peak-rss %M" "$mpi" -f spins.dat 1 -mf 400
            if ! cmp -s "$work/$n-one-$t/quib.dat" "$work/$n-mpi-$p-$t/quib.dat"; then
                echo "FAILED: quib.dat of mpirun -np $p with $t threads differs from one process"
                exit 1
            fi
        done
    done
    echo "$n spins, medians of $runs (cores $cores: $core_count of nproc $(nproc)):"
    for t in $serial_threads; do
        echo "  one process, $t threads: $(median < "$work/$n-one-$t/wall") s"
    done
    for t in $threads; do
        base=$(median < "$work/$n-one-$t/wall")
        for p in $nps; do
            m=$(median < "$work/$n-mpi-$p-$t/wall")
            echo "  mpirun -np $p, $t threads each: $m s, $(echo "scale=2; $base / $m" | bc)x one process with $t threads"
        done
    done
done

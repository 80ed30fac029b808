#!/usr/bin/env python3
"""Times a spin system solved from Python against the solver's own time.

    PYTHONPATH=build/python /usr/bin/python3 bench/bench_python.py [--n 12] [--reps 7] [--seed 1]

The system: n spins of one nucleus each, shifts spread over 0.5..4.5 ppm at
400 MHz, every pair coupled (-15..+15 Hz), as bench_solver's plain variant.
For each repetition: the wall time of quib.lines() as Python sees it and the
solver's own time inside that call (the time quib::solve measures); then the
time of quib.spectrum() on those lines. Prints the medians and the ratio.
"""

import argparse
import statistics
import time

import numpy as np

import quib


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--n", type=int, default=12)
    parser.add_argument("--reps", type=int, default=7)
    parser.add_argument("--seed", type=int, default=1)
    options = parser.parse_args()

    rng = np.random.default_rng(options.seed)
    n = options.n
    system = quib.SpinSystem(rng.uniform(0.5, 4.5, n), np.triu(rng.uniform(-15.0, 15.0, (n, n)), 1))
    quib.lines(system, 400.0)  # warm-up: thread pools, first touch of memory

    python_seconds, solver_seconds, spectrum_seconds = [], [], []
    for _ in range(options.reps):
        start = time.perf_counter()
        found = quib.lines(system, 400.0)
        python_seconds.append(time.perf_counter() - start)
        solver_seconds.append(found.solver_seconds)
        start = time.perf_counter()
        drawn = quib.spectrum(found, line_width=1.0)
        spectrum_seconds.append(time.perf_counter() - start)

    wall, solver = statistics.median(python_seconds), statistics.median(solver_seconds)
    overhead = [p - s for p, s in zip(python_seconds, solver_seconds)]
    print("%d spins, %d lines, %d repetitions" % (n, len(found), options.reps))
    print("quib.lines from Python: median %.4f s" % wall)
    print("solver's own time:      median %.4f s" % solver)
    print("ratio:                  %.3f (median overhead %.4f s)" % (wall / solver, statistics.median(overhead)))
    print("quib.spectrum (%d points): median %.4f s" % (len(drawn), statistics.median(spectrum_seconds)))


if __name__ == "__main__":
    main()

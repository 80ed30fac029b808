#!/usr/bin/python3
"""A plain numpy solve of one chain of N protons, the yardstick for quib's
solver: the Hamiltonian of each block of total Mz (double precision, numpy's
eigh), the transitions between neighbouring blocks as V_m^T F- V_{m+1}.
The chain is the one of tests/mpi/make_systems.py ("chain N", 400 MHz).

    OMP_NUM_THREADS=8 /usr/bin/python3 bench/numpy_reference.py 14

Prints the wall time of the solve (building, eigh, transitions) and the
number of lines above 1e-6 of the largest. Needs Debian's python3-numpy.
"""
import sys
import time

import numpy as np


def chain(count, first_shift=0.8):
    shifts = [first_shift + 0.13 * k + (0.21 if k % 2 == 0 else 0.0) for k in range(1, count + 1)]
    couplings = {}
    for a in range(1, count + 1):
        for b in range(a + 1, count + 1):
            j = {1: 7.2 - 0.3 * (a % 4), 2: -1.4 + 0.1 * (a % 3), 3: 0.6}.get(b - a, 0.0)
            if j:
                couplings[(a - 1, b - 1)] = j
    return np.array(shifts) * 400.0, couplings


def blocks(n):
    """States (bit k set: spin k is beta) grouped by the number of beta spins."""
    by_count = [[] for _ in range(n + 1)]
    for state in range(1 << n):
        by_count[bin(state).count("1")].append(state)
    return by_count


def hamiltonian(states, nu, couplings):
    index = {s: i for i, s in enumerate(states)}
    h = np.zeros((len(states), len(states)))
    for i, s in enumerate(states):
        m = [0.5 if not (s >> k) & 1 else -0.5 for k in range(len(nu))]
        h[i, i] = sum(nu[k] * m[k] for k in range(len(nu)))
        for (a, b), j in couplings.items():
            h[i, i] += j * m[a] * m[b]
            if m[a] != m[b]:  # the flip-flop term joins s with a and b swapped
                t = s ^ (1 << a) ^ (1 << b)
                h[i, index[t]] += 0.5 * j
    return h


def lowering(upper, lower, n):
    """F- from the block with fewer beta spins to the next one."""
    index = {s: i for i, s in enumerate(lower)}
    f = np.zeros((len(lower), len(upper)))
    for i, s in enumerate(upper):
        for k in range(n):
            if not (s >> k) & 1:
                f[index[s | (1 << k)], i] = 1.0
    return f


def main():
    n = int(sys.argv[1])
    nu, couplings = chain(n)
    start = time.perf_counter()
    by_count = blocks(n)
    eigen = [np.linalg.eigh(hamiltonian(states, nu, couplings)) for states in by_count]
    positions, intensities = [], []
    for c in range(n):
        (e_up, v_up), (e_low, v_low) = eigen[c], eigen[c + 1]
        amplitude = v_low.T @ lowering(by_count[c], by_count[c + 1], n) @ v_up
        positions.append((e_up[None, :] - e_low[:, None]).ravel())
        intensities.append((amplitude * amplitude).ravel())
    intensity = np.concatenate(intensities)
    lines = int(np.count_nonzero(intensity > 1e-6 * intensity.max()))
    print(f"{n} spins: {time.perf_counter() - start:.2f} s, {lines} lines")


if __name__ == "__main__":
    main()

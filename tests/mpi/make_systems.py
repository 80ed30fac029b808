#!/usr/bin/env python3
"""Writes (to standard output) systems.dat: a prepared spin-system file of several systems of
different shapes (one large single-combination system, systems with
equivalent groups and so several F combinations, a lone spin, dummy spins, a
spin-1 nucleus) for comparing distributed and one-process runs; with the
argument "large", two systems of 14 spins instead (a process that runs out
of memory on the second); with "mixed", systems of 14, 13, 13 and 12 spins
(timings); with "chain N", one chain of N spins (whole-process timings);
with "shared", a 13-spin chain and a 12-spin chain with a methyl group
before the systems of the default file (the Mt blocks of the largest
combinations are shared among the processes, the others dealt whole)."""
import sys


def chain(count, first_shift, groups=None, dummies=(), spins=None):
    """A chain of protons with geminal, vicinal and long-range couplings."""
    groups = groups or {}
    spins = spins or {}
    records = []
    for k in range(1, count + 1):
        shift = first_shift + 0.13 * k + (0.21 if k % 2 == 0 else 0.0)
        records.append((groups.get(k, 1), spins.get(k, 0.5), shift, 1 if k in dummies else 0))
    couplings = []
    for a in range(1, count + 1):
        for b in range(a + 1, count + 1):
            d = b - a
            j = {1: 7.2 - 0.3 * (a % 4), 2: -1.4 + 0.1 * (a % 3), 3: 0.6}.get(d, 0.0)
            if j:
                couplings.append((a, b, j))
    return records, couplings


def write(out, systems):
    for records, couplings in systems:
        out.write(f"{len(records):12d}\n")
        for ncp, spin, shift, dummy in records:
            out.write(f"{ncp:5d} {spin:7.1f} {shift:11.4f} {dummy:3d}\n")
        for a, b, j in couplings:
            out.write(f"{a:5d} {b:4d} {j:10.4f}\n")
        out.write("end\n")


if sys.argv[1:] == ["large"]:
    # Two systems of 14 spins of equal cost: one for each of two processes.
    write(sys.stdout, [chain(14, 0.8), chain(14, 0.9)])
    sys.exit(0)

if sys.argv[1:2] == ["chain"] and len(sys.argv) == 3:
    write(sys.stdout, [chain(int(sys.argv[2]), 0.8)])
    sys.exit(0)

if sys.argv[1:] == ["mixed"]:
    # Systems of 14, 13, 13 and 12 spins: the 14-spin one bounds the time.
    write(sys.stdout, [chain(14, 0.8), chain(13, 0.9), chain(13, 1.0), chain(12, 1.1)])
    sys.exit(0)

systems = [
    chain(12, 0.8),                                    # 4096 functions, one combination
    chain(9, 1.0, groups={1: 3, 5: 2, 9: 3}),          # methyl, CH2, methyl: several combinations
    chain(1, 3.3),                                     # a lone spin
    chain(6, 2.0, dummies=(5, 6)),                     # two dummy spins
    chain(4, 4.1, spins={2: 1.0}),                     # a spin-1 nucleus
    chain(10, 0.9, groups={2: 3, 7: 3}),               # larger groups system
    chain(8, 1.7),
]
if sys.argv[1:] == ["shared"]:
    systems[0:0] = [chain(13, 0.7), chain(12, 0.75, groups={1: 3})]
write(sys.stdout, systems)

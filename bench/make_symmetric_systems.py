#!/usr/bin/env python3
"""Writes (to standard output) a prepared spin-system file of one proton system
with a permutation symmetry, for timing and comparing the solver:

  make_symmetric_systems.py mirror N [BREAK]   N spins in a chain, spin k and
      spin N+1-k alike (one involution); BREAK (Hz) is added to the coupling
      of spins 1 and 2 only, which breaks the symmetry
  make_symmetric_systems.py double N           N = 4m spins in m rings of four
      (AA'A''A'''-like), alike under two commuting involutions
"""
import sys


def mirror(n, brk=0.0):
    half = (n + 1) // 2
    shifts = {}
    for k in range(1, half + 1):
        shifts[k] = shifts[n + 1 - k] = 1.0 + 0.17 * k + (0.09 if k % 2 else 0.0)
    couplings = []
    for a in range(1, n + 1):
        for b in range(a + 1, n + 1):
            # alike for (a, b) and (n+1-b, n+1-a)
            lo, hi = min(a, n + 1 - b), max(a, n + 1 - b)
            d = b - a
            j = {1: 7.1 - 0.2 * (lo % 3), 2: -1.3 + 0.1 * (lo % 2), 3: 0.5, 4: 0.2}.get(d, 0.0)
            if a + b == n + 1 and d > 4:
                j = 0.3  # across the mirror
            if a == 1 and b == 2:
                j += brk
            if j:
                couplings.append((a, b, j))
    return [shifts[k] for k in range(1, n + 1)], couplings


def double(n):
    m = n // 4
    shifts, couplings = [], []
    for i in range(m):
        shifts += [1.2 + 0.31 * i] * 4
    idx = lambda i, a, b: 4 * i + 2 * a + b + 1
    for i in range(m):
        for a in range(2):
            for b in range(2):
                for i2 in range(i, m):
                    for a2 in range(2):
                        for b2 in range(2):
                            p, q = idx(i, a, b), idx(i2, a2, b2)
                            if q <= p:
                                continue
                            di = i2 - i
                            j = {0: 8.0, 1: 2.5, 2: 0.4}.get(di, 0.0)
                            j *= (1.0 if a == a2 else 0.35) * (1.0 if b == b2 else 0.6)
                            j += 0.01 * (i % 3)
                            if j:
                                couplings.append((p, q, round(j, 4)))
    return shifts, couplings


def write(out, shifts, couplings):
    out.write(f"{len(shifts):12d}\n")
    for s in shifts:
        out.write(f"{1:5d} {0.5:7.1f} {s:11.4f} {0:3d}\n")
    for a, b, j in couplings:
        out.write(f"{a:5d} {b:4d} {j:10.4f}\n")
    out.write("end\n")


kind, n = sys.argv[1], int(sys.argv[2])
if kind == "mirror":
    write(sys.stdout, *mirror(n, float(sys.argv[3]) if len(sys.argv) > 3 else 0.0))
elif kind == "double":
    write(sys.stdout, *double(n))
else:
    sys.exit(__doc__)

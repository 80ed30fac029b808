#!/usr/bin/env python3
"""Largest difference of two quib.dat spectra as a fraction of the first
one's tallest point (the second interpolated onto the first's grid), and
where it lies.

  spectrum_difference.py REFERENCE.dat OTHER.dat
"""
import bisect
import sys


def read(path):
    points = []
    with open(path) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 2:
                points.append((float(fields[0]), float(fields[1])))
    points.sort()
    return [p[0] for p in points], [p[1] for p in points]


def at(u, v, x):
    """v linearly interpolated at x (0 outside u's range)."""
    k = bisect.bisect_left(u, x)
    if k == 0:
        return v[0] if x == u[0] else 0.0
    if k == len(u):
        return 0.0
    t = (x - u[k - 1]) / (u[k] - u[k - 1])
    return v[k - 1] + t * (v[k] - v[k - 1])


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    x, y = read(sys.argv[1])
    u, v = read(sys.argv[2])
    largest, where = -1.0, 0.0
    for xi, yi in zip(x, y):
        d = abs(at(u, v, xi) - yi)
        if d > largest:
            largest, where = d, xi
    print(f"{largest / max(y):.2e} of the tallest point, at {where:.4f} ppm")


if __name__ == "__main__":
    main()

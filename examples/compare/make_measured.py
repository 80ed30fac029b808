#!/usr/bin/env python3
"""A stand-in for a measured spectrum: the lines of a quib run (quib.lines)
broadened with 1.2 Hz Lorentzians, a CHCl3 solvent line at 7.26 ppm and
noise of 0.5 % of the tallest point, from 0 to 8 ppm every 0.25 Hz, as two
columns (ppm, intensity) on standard output.

    python3 make_measured.py truth/quib.lines > measured.txt
"""
import random
import sys

width = 1.2  # Hz, full width at half height
lines = []
frequency = 0.0
for text in open(sys.argv[1]):
    if text.startswith("#") or not text.strip():
        continue
    ppm, hz, intensity, _ = text.split()
    lines.append((float(hz), float(intensity)))
    if abs(float(ppm)) > 0.1:
        frequency = float(hz) / float(ppm)
lines.append((7.26 * frequency, 0.5))  # the solvent
step = 0.25
points = int(8.0 * frequency / step) + 1
y = [0.0] * points
for position, intensity in lines:
    centre = position / step
    for k in range(max(0, int(centre - 400)), min(points, int(centre + 400))):
        x = (k - centre) * step / (0.5 * width)
        y[k] += intensity / (1.0 + x * x)
rng = random.Random(2026)
noise = 0.005 * max(y)
print("# ppm intensity")
for k in range(points):
    print("%.6f %.6e" % (k * step / frequency, y[k] + rng.gauss(0.0, noise)))

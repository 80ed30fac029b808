#!/usr/bin/env python3
"""Writes the fluorobenzene working directory of the bundled examples.

Fluorobenzene, C6H5F (12 atoms), one conformer. The shieldings and couplings
are model values close to the measured ones of fluorobenzene (not the output
of a real calculation), written in the layout of ORCA 5 output files so that
quib and quib-prepare read them the way they read real ones:

  CONF1/NMR/orcaS.out   geometry, energy and "CHEMICAL SHIELDING SUMMARY (ppm)"
  CONF1/NMR/orcaJ.out   "NUCLEUS A = ... NUCLEUS B = ..." blocks with "Total" lines
  coord                 xyz layout, Angstrom
  quib_pelk             one conformer
  quib_nucinfo          chemical equivalence of the ortho and meta positions
  quib_rotamer          one rotamer (no rotating group)
  .quibrc               1H observed, 19F passive (active flag 2), 400 MHz

The fluorine is passive: its couplings (ortho 8.9 Hz, meta 5.6 Hz) split the
proton lines, its own line (-113 ppm) is not drawn, and the integrals count
the five protons only. quib-prepare writes the same directory from the
outputs alone:

  quib-prepare -o DIR --mf 400 --ref H=31.8 CONF1/NMR

Run it from anywhere: python3 make_example.py (it writes next to itself).
"""
import math
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from orca_layout import orca_couplings, orca_shieldings, record  # noqa: E402

# Atoms: ring in the xy plane, C1 carries the fluorine.
RING, CH, CF = 1.390, 1.080, 1.350
ATOMS = []
for k in range(6):
    a = math.radians(60.0 * k)
    ATOMS.append(("C", RING * math.cos(a), RING * math.sin(a), 0.0))  # 1..6
ATOMS.append(("F", (RING + CF), 0.0, 0.0))  # 7 on C1
for k in range(1, 6):
    a = math.radians(60.0 * k)
    ATOMS.append(("H", (RING + CH) * math.cos(a), (RING + CH) * math.sin(a), 0.0))  # 8..12 on C2..C6
NAT = len(ATOMS)
SIGMA_REF_H, SIGMA_REF_C, SIGMA_REF_F = 31.8, 182.5, 188.7
ENERGY = -331.452871

# Shifts (ppm) by atom: ortho, meta and para protons; the carbons; the fluorine
# against CFCl3.
SHIFT = {8: 7.04, 12: 7.04, 9: 7.31, 11: 7.31, 10: 7.10,
         1: 163.0, 2: 115.5, 6: 115.5, 3: 130.1, 5: 130.1, 4: 124.2, 7: -113.1}


def couplings():
    """Couplings (Hz) as a dict {(i, j): J} with i < j."""
    J = {}

    def put(a, b, v):
        J[(min(a, b), max(a, b))] = v

    # H-H: ortho, meta, para.
    for a, b in ((8, 9), (11, 12)):
        put(a, b, 8.4)
    for a, b in ((9, 10), (10, 11)):
        put(a, b, 7.5)
    put(8, 10, 1.1)
    put(10, 12, 1.1)
    put(9, 11, 1.8)
    put(8, 12, 2.8)
    put(8, 11, 0.4)
    put(9, 12, 0.4)
    # H-F: ortho, meta, para.
    for h, v in ((8, 8.9), (12, 8.9), (9, 5.6), (11, 5.6), (10, 0.2)):
        put(7, h, v)
    # C-F: one to four bonds.
    for c, v in ((1, -245.3), (2, 21.0), (6, 21.0), (3, 7.7), (5, 7.7), (4, 3.2)):
        put(7, c, v)
    # C-H one-bond couplings (the carbons are not observed in the 1H spectrum).
    for c in range(2, 7):
        put(c, c + 6, 160.0)
    return J


def write(path, text):
    with open(os.path.join(HERE, path), "w") as f:
        f.write(text)


def shieldings():
    ref = {"H": SIGMA_REF_H, "C": SIGMA_REF_C, "F": SIGMA_REF_F}
    return [ref[sym] - SHIFT[i] for i, (sym, *_xyz) in enumerate(ATOMS, start=1)]


def main():
    write("coord", "%d\nfluorobenzene\n" % NAT + "".join("%-2s %12.6f %12.6f %12.6f\n" % a for a in ATOMS))
    write(".quibrc", "7 8      # acidic heavy atoms: N, O\n"
                     "PELK mf= 400.0 lw= 0.5 T= 298.15\n"
                     "# Z  reference shielding  reference shift  active (2: passive, coupled but not observed)\n"
                     "1   31.8   0.0   1\n"
                     "6  182.5   0.0   0\n"
                     "9  188.7   0.0   2\n")
    write("quib_pelk", "# on  conf  rotconf  population  E  Gsolv  RRHO  gi\n"
                       "1  1  1  1.0000  %.6f  0.0  0.0  1.0\n" % ENERGY)
    chem = {8: (8, 12), 12: (8, 12), 9: (9, 11), 11: (9, 11), 2: (2, 6), 6: (2, 6), 3: (3, 5), 5: (3, 5)}
    nuc = ["%d" % NAT]
    for table in ("chem", "mag"):
        for i in range(1, NAT + 1):
            group = list(chem.get(i, (i,))) if table == "chem" else [i]
            nuc.append("%d %d" % (i, len(group)))
            nuc.append(" ".join(str(x) for x in group))
    write("quib_nucinfo", "\n".join(nuc) + "\n")

    J = couplings()
    npair = NAT * (NAT + 1) // 2
    table = [0.0] * npair
    for (a, b), v in J.items():
        table[b * (b - 1) // 2 + a - 1] = v
    rot = record(struct.pack("<i", 1)) + record(struct.pack("<i", 1)) + record(struct.pack("<%dd" % npair, *table))
    with open(os.path.join(HERE, "quib_rotamer"), "wb") as f:
        f.write(rot)
    d = os.path.join(HERE, "CONF1", "NMR")
    os.makedirs(d, exist_ok=True)
    write(os.path.join(d, "orcaS.out"), orca_shieldings(ATOMS, ENERGY, shieldings()))
    write(os.path.join(d, "orcaJ.out"), orca_couplings(ATOMS, J))


if __name__ == "__main__":
    main()

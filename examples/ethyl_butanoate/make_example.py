#!/usr/bin/env python3
"""Writes the ethyl butanoate working directory of the bundled example.

Ethyl butanoate, CH3-CH2-CH2-C(=O)-O-CH2-CH3 (20 atoms), in three conformers.
The shieldings and couplings are model values in the range a DFT calculation
gives for such an ester (not the output of a real calculation); they are
written in the layout of ORCA 5 output files so that quib reads them the way it
reads real ones:

  CONF<n>/NMR/orcaS.out   "CHEMICAL SHIELDING SUMMARY (ppm)" table
  CONF<n>/NMR/orcaJ.out   "NUCLEUS A = ... NUCLEUS B = ..." blocks with "Total" lines
  coord                   xyz layout, Angstrom
  quib_pelk               ensemble list with populations and energies
  quib_nucinfo            chemical and magnetic equivalence (the methyl groups)
  quib_rotamer            binary rotamer file: three methyl rotamers per conformer
  .quibrc                 reference shieldings, 1H active, 400 MHz
  free_energies           conformer and free energy E + Gsolv + RRHO (hartree),
                          the --energies file of quib-prepare

orcaS.out also carries the geometry ("CARTESIAN COORDINATES (ANGSTROEM)") and
the energy E ("FINAL SINGLE POINT ENERGY"), as a real ORCA output does, so that
quib-prepare can write this working directory from the outputs alone:

  quib-prepare -o DIR --mf 400 --ref H=31.8 --ref C=182.5 \
      --energies free_energies CONF1/NMR CONF2/NMR CONF3/NMR

The energies E are chosen so that the Boltzmann populations of the free
energies at 298.15 K are the populations of quib_pelk.

Run it from anywhere: python3 make_example.py (it writes next to itself).
"""
import math
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from orca_layout import orca_couplings, orca_shieldings, record  # noqa: E402

# Atoms: symbol, x, y, z (Angstrom). Heavy-atom zigzag in the xy plane.
ATOMS = [
    ("C", 0.000, 0.000, 0.000),    # 1  CH3 (butanoyl)
    ("C", 1.270, 0.850, 0.000),    # 2  CH2
    ("C", 2.540, 0.000, 0.000),    # 3  CH2 (alpha to C=O)
    ("C", 3.810, 0.850, 0.000),    # 4  C=O
    ("O", 3.810, 2.070, 0.000),    # 5  carbonyl O
    ("O", 5.050, 0.000, 0.000),    # 6  ester O
    ("C", 6.300, 0.850, 0.000),    # 7  OCH2
    ("C", 7.570, 0.000, 0.000),    # 8  CH3 (ethyl)
    ("H", -1.030, 0.360, 0.000),   # 9  on C1
    ("H", 0.000, -0.630, 0.890),   # 10 on C1
    ("H", 0.000, -0.630, -0.890),  # 11 on C1
    ("H", 1.270, 1.480, 0.890),    # 12 on C2
    ("H", 1.270, 1.480, -0.890),   # 13 on C2
    ("H", 2.540, -0.630, 0.890),   # 14 on C3
    ("H", 2.540, -0.630, -0.890),  # 15 on C3
    ("H", 6.300, 1.480, 0.890),    # 16 on C7
    ("H", 6.300, 1.480, -0.890),   # 17 on C7
    ("H", 8.600, 0.360, 0.000),    # 18 on C8
    ("H", 7.570, -0.630, 0.890),   # 19 on C8
    ("H", 7.570, -0.630, -0.890),  # 20 on C8
]
NAT = len(ATOMS)
METHYLS = [(9, 10, 11), (18, 19, 20)]
CH2 = [(12, 13), (14, 15), (16, 17)]
SIGMA_REF_H = 31.8

# Conformers: population, Gsolv, RRHO (hartree), and how the butanoyl C2-C3
# bond is twisted (anti or gauche), which changes the vicinal couplings.
POPULATIONS = [
    (0.62, -0.008123, 0.152345, "anti"),
    (0.25, -0.008300, 0.152410, "gauche"),
    (0.13, -0.008050, 0.152200, "gauche2"),
]
E_FIRST = -385.912345
TEMPERATURE = 298.15
HARTREE_KCAL = 627.509541
# kT in kcal/mol as quib computes it (8.314 as a single-precision constant).
KT = struct.unpack("<f", struct.pack("<f", 8.314))[0] * TEMPERATURE / 4184.0


def energies():
    """E of every conformer: the free energies E + Gsolv + RRHO are spaced so
    that their Boltzmann populations are POPULATIONS."""
    p1, gs1, rr1, _ = POPULATIONS[0]
    g1 = E_FIRST + gs1 + rr1
    out = []
    for p, gs, rr, _ in POPULATIONS:
        g = g1 - KT * math.log(p / p1) / HARTREE_KCAL
        out.append(round(g - gs - rr, 12))
    return out


# Conformers: population, E, Gsolv, RRHO (hartree), kind.
CONFORMERS = [(p, e, gs, rr, kind) for (p, gs, rr, kind), e in zip(POPULATIONS, energies())]

# Proton shifts (ppm) by atom, before the conformer offsets.
SHIFT = {9: 0.95, 10: 0.93, 11: 0.97, 12: 1.66, 13: 1.64, 14: 2.28, 15: 2.26,
         16: 4.12, 17: 4.13, 18: 1.25, 19: 1.24, 20: 1.26}
CONF_SHIFT = {"anti": 0.0, "gauche": 0.03, "gauche2": -0.02}


def lin(i, j):
    m, k = max(i, j), min(i, j)
    return m * (m - 1) // 2 + k


def couplings(kind):
    """Couplings (Hz) of one conformer as a dict {(i, j): J} with i < j."""
    J = {}

    def put(a, b, v):
        J[(min(a, b), max(a, b))] = v

    # Geminal couplings.
    for g in METHYLS:
        for a in g:
            for b in g:
                if a < b:
                    put(a, b, -12.4)
    put(12, 13, -13.5)
    put(14, 15, -15.0)
    put(16, 17, -10.8)
    # Methyl to neighbouring CH2: one anti and two gauche partners each.
    for h, anti in ((12, 9), (13, 10)):
        for m, v in ((9, 5.0), (10, 5.2), (11, 5.1)):
            put(m, h, 12.0 if m == anti else v)
    for h, anti in ((16, 18), (17, 19)):
        for m, v in ((18, 4.8), (19, 5.0), (20, 4.9)):
            put(m, h, 11.5 if m == anti else v)
    # CH2-CH2 across the bond that differs between the conformers.
    vic = {"anti": (4.1, 11.6), "gauche": (6.9, 8.4), "gauche2": (7.6, 7.2)}[kind]
    put(12, 14, vic[0])
    put(13, 15, vic[0] + 0.2)
    put(12, 15, vic[1])
    put(13, 14, vic[1] - 0.3)
    # Long-range and one-bond couplings (the carbons are not observed).
    for m in METHYLS[0]:
        put(m, 14, 0.3)
        put(m, 15, -0.2)
    for c, hs in ((1, METHYLS[0]), (2, (12, 13)), (3, (14, 15)), (7, (16, 17)), (8, METHYLS[1])):
        for h in hs:
            put(c, h, 125.0 + 3.0 * c)
    return J


def rotate_methyls(J, k):
    """Couplings of rotamer k (0, 1, 2): both methyl groups turned k steps."""
    perm = {}
    for g in METHYLS:
        for idx, a in enumerate(g):
            perm[a] = g[(idx + k) % 3]
    out = {}
    for (a, b), v in J.items():
        a2, b2 = perm.get(a, a), perm.get(b, b)
        out[(min(a2, b2), max(a2, b2))] = v
    return out


def write(path, text):
    with open(os.path.join(HERE, path), "w") as f:
        f.write(text)


def shieldings(kind):
    sigmas = []
    for i, (sym, *_xyz) in enumerate(ATOMS, start=1):
        if sym == "H":
            sigmas.append(SIGMA_REF_H - SHIFT[i] - CONF_SHIFT[kind])
        else:
            sigmas.append({"C": 150.0, "O": -50.0}[sym] + 2.0 * i)
    return sigmas


def main():
    write("coord", "%d\nethyl butanoate\n" % NAT +
          "".join("%-2s %12.6f %12.6f %12.6f\n" % a for a in ATOMS))
    write(".quibrc", "7 8      # acidic heavy atoms: N, O\n"
                     "PELK mf= 400.0 lw= 0.8 T= 298.15\n"
                     "# Z  reference shielding  reference shift  active\n"
                     "1   31.8   0.0   1\n"
                     "6  182.5   0.0   0\n")
    pelk = ["# on  conf  rotconf  population  E  Gsolv  RRHO  gi"]
    for n, (p, e, gs, rrho, _kind) in enumerate(CONFORMERS, start=1):
        pelk.append("1  %d  %d  %.4f  %.12f  %.6f  %.6f  1.0" % (n, n, p, e, gs, rrho))
    write("quib_pelk", "\n".join(pelk) + "\n")
    free = ["# conformer  free energy E + Gsolv + RRHO (hartree)"]
    for n, (_p, e, gs, rrho, _kind) in enumerate(CONFORMERS, start=1):
        free.append("%d  %.12f" % (n, e + gs + rrho))
    write("free_energies", "\n".join(free) + "\n")

    nuc = ["%d" % NAT]
    for table in ("chem", "mag"):
        for i in range(1, NAT + 1):
            group = [i]
            for g in METHYLS + (CH2 if table == "chem" else []):
                if i in g:
                    group = list(g)
            nuc.append("%d %d" % (i, len(group)))
            nuc.append(" ".join(str(x) for x in group))
    write("quib_nucinfo", "\n".join(nuc) + "\n")

    npair = NAT * (NAT + 1) // 2
    rot = record(struct.pack("<i", len(CONFORMERS)))
    for n, (_p, e, _gs, _rr, kind) in enumerate(CONFORMERS, start=1):
        J = couplings(kind)
        rot += record(struct.pack("<i", 3))
        for k in range(3):
            table = [0.0] * npair
            for (a, b), v in rotate_methyls(J, k).items():
                table[lin(a, b) - 1] = v
            rot += record(struct.pack("<%dd" % npair, *table))
        d = os.path.join(HERE, "CONF%d" % n, "NMR")
        os.makedirs(d, exist_ok=True)
        write(os.path.join(d, "orcaS.out"), orca_shieldings(ATOMS, e, shieldings(kind)))
        write(os.path.join(d, "orcaJ.out"), orca_couplings(ATOMS, J))
    with open(os.path.join(HERE, "quib_rotamer"), "wb") as f:
        f.write(rot)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes a working directory for a large-molecule run of quib.

The molecule is a linear chain: an n-alkane part CH3-(CH2)k- of ALKANE
carbons, then POLYYNE sp carbons capped by one alkyne hydrogen (when POLYYNE
is above 0). Every hydrogen is its own nucleus (no quib_nucinfo), so the
protons form one long coupled network: geminal (-12.5 Hz), vicinal (6.9 Hz)
and four-bond (-0.3 Hz) couplings along the chain. Each conformer moves the
shifts and couplings a little; the plain property file carries them.

  make_chain_molecule.py --alkane 200 --polyyne 1600 --conformers 1 DIR
      2,202 atoms, 402 protons
  make_chain_molecule.py --alkane 666 --polyyne 0 --conformers 10 DIR
      2,000 atoms (C666H1334), 1,334 protons

DIR gets .quibrc, coord, quib_pelk, quib_rotamer (one conformer with one
rotamer, which every conformer of quib_pelk names: the identity map) and
CONF<n>/NMR/nmrprop.dat.
"""
import argparse
import math
import os
import struct


def chain(alkane, polyyne):
    """Atoms (symbol, x, y, z in Angstrom) and the carbon each hydrogen sits on."""
    atoms, carbon_of = [], {}
    for i in range(alkane):
        atoms.append(("C", 1.26 * i, 0.43 * (-1) ** i, 0.0))
    end = 1.26 * (alkane - 1)
    for i in range(polyyne):
        atoms.append(("C", end + 1.42 + 1.30 * i, 0.0, 0.0))
    for i in range(alkane):
        x, y, _ = atoms[i][1:]
        side = 0.63 * (-1) ** i
        hydrogens = [(x, y + side, 0.89), (x, y + side, -0.89)]
        if i == 0:
            hydrogens.append((x - 1.09, y, 0.0))
        if i == alkane - 1 and polyyne == 0:
            hydrogens.append((x + 1.09, y, 0.0))
        for h in hydrogens:
            carbon_of[len(atoms) + 1] = i
            atoms.append(("H",) + h)
    if polyyne > 0:
        carbon_of[len(atoms) + 1] = alkane + polyyne - 1
        atoms.append(("H", atoms[alkane + polyyne - 1][1] + 1.06, 0.0, 0.0))
    return atoms, carbon_of


def shift(carbon, alkane, polyyne):
    if carbon >= alkane:
        return 1.95  # alkyne hydrogen
    if carbon in (0, alkane - 1) and polyyne == 0:
        return 0.88  # methyl ends
    if carbon == 0:
        return 0.88
    if carbon == alkane - 1:
        return 2.15  # next to the triple bond
    return 1.26 + 0.04 * math.sin(0.7 * carbon)


def nmrprop(atoms, carbon_of, alkane, polyyne, conformer):
    wobble = 0.01 * conformer
    lines = []
    for number, atom in enumerate(atoms, 1):
        if atom[0] == "H":
            c = carbon_of[number]
            lines.append("%d %.4f" % (number, 31.8 - shift(c, alkane, polyyne) - wobble * math.cos(c)))
        else:
            lines.append("%d %.4f" % (number, 160.0))
    hydrogens = sorted(carbon_of)
    for a in hydrogens:
        for b in hydrogens:
            if b >= a:
                break
            gap = abs(carbon_of[a] - carbon_of[b])
            if gap == 0:
                j = -12.5
            elif gap == 1 and max(carbon_of[a], carbon_of[b]) < alkane:
                j = 6.9 + 0.3 * math.sin(carbon_of[a] + conformer)
            elif gap == 2 and max(carbon_of[a], carbon_of[b]) < alkane:
                j = -0.3
            else:
                continue
            lines.append("%d %d %.4f" % (a, b, j))
    return "\n".join(lines) + "\n"


def record(payload):
    n = struct.pack("<i", len(payload))
    return n + payload + n


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--alkane", type=int, required=True, help="carbons of the n-alkane part (at least 2)")
    parser.add_argument("--polyyne", type=int, default=0, help="sp carbons after it")
    parser.add_argument("--conformers", type=int, default=1)
    parser.add_argument("directory")
    args = parser.parse_args()
    if args.alkane < 2 or args.polyyne < 0 or args.conformers < 1:
        parser.error("needs --alkane >= 2, --polyyne >= 0, --conformers >= 1")

    atoms, carbon_of = chain(args.alkane, args.polyyne)
    os.makedirs(args.directory, exist_ok=True)
    d = args.directory
    write(os.path.join(d, ".quibrc"),
          "7 8\nPLAIN PELK mf= 400.0\n# Z  reference shielding  reference shift  active\n"
          "1   31.8   0.0   1\n6  182.5   0.0   0\n")
    write(os.path.join(d, "coord"),
          "%d\nchain C%dH%d, Angstrom\n" % (len(atoms), len(atoms) - len(carbon_of), len(carbon_of)) +
          "".join("%s %12.6f %12.6f %12.6f\n" % a for a in atoms))
    weights = [math.exp(-0.3 * k) for k in range(args.conformers)]
    total = sum(weights)
    write(os.path.join(d, "quib_pelk"),
          "# on  conf  rotconf  population  E  Gsolv  RRHO  gi\n" +
          "".join("1 %d 1 %.6f %.6f 0.0 0.0 1.0\n" % (k + 1, w / total, -1000.0 + 0.0005 * k)
                  for k, w in enumerate(weights)))
    pairs = len(atoms) * (len(atoms) + 1) // 2
    with open(os.path.join(d, "quib_rotamer"), "wb") as f:
        f.write(record(struct.pack("<i", 1)) + record(struct.pack("<i", 1)))
        f.write(record(bytes(8 * pairs)))
    for k in range(args.conformers):
        nmr = os.path.join(d, "CONF%d" % (k + 1), "NMR")
        os.makedirs(nmr, exist_ok=True)
        write(os.path.join(nmr, "nmrprop.dat"), nmrprop(atoms, carbon_of, args.alkane, args.polyyne, k + 1))
    print("%s: %d atoms, %d protons, %d conformers" % (d, len(atoms), len(carbon_of), args.conformers))


if __name__ == "__main__":
    main()

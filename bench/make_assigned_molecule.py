#!/usr/bin/env python3
"""Writes a working directory for quib from a molecule's assigned 1H shifts
and H-H couplings (a table such as tests/data/assigned/menthol.txt).

The table holds `mf <MHz>`, one line `H <label> <shift, ppm> [protons]` per
set of equivalent protons (a methyl group: 3) and one line
`J <label> <label> <Hz>` per coupling; `#` starts a comment. The directory
gets the plain property input of one conformer: CONF1/NMR/nmrprop.dat with
shieldings 31.8 ppm - shift (the reference of .quibrc) and every coupling
between the protons, written for each proton of a group; quib_nucinfo makes
a group's protons one spin; coord holds the protons alone (no heavy atom, so
none counts as acidic), 3 Angstrom apart on a line; quib_pelk and
quib_rotamer (the identity map) name the one conformer. Run it with
`quib -plain` there.

  make_assigned_molecule.py TABLE DIR
"""
import os
import subprocess
import sys

REFERENCE = 31.8


def read_table(path):
    frequency, protons, couplings = None, [], []
    with open(path) as f:
        for number, raw in enumerate(f, 1):
            fields = raw.split("#", 1)[0].split()
            if not fields:
                continue
            where = f"{path}, line {number}"
            if fields[0] == "mf" and len(fields) == 2:
                frequency = float(fields[1])
            elif fields[0] == "H" and len(fields) in (3, 4):
                count = int(fields[3]) if len(fields) == 4 else 1
                if count < 1 or any(p[0] == fields[1] for p in protons):
                    sys.exit(f"{where}: a new label and a positive proton count expected")
                protons.append((fields[1], float(fields[2]), count))
            elif fields[0] == "J" and len(fields) == 4:
                couplings.append((fields[1], fields[2], float(fields[3])))
            else:
                sys.exit(f"{where}: 'mf MHz', 'H label ppm [protons]' or 'J label label Hz' expected")
    labels = {p[0] for p in protons}
    for a, b, _ in couplings:
        if a not in labels or b not in labels or a == b:
            sys.exit(f"{path}: the coupling {a} {b} names no two listed protons")
    if frequency is None:
        sys.exit(f"{path}: no 'mf' line")
    return frequency, protons, couplings


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    frequency, protons, couplings = read_table(sys.argv[1])
    out = sys.argv[2]
    os.makedirs(os.path.join(out, "CONF1", "NMR"), exist_ok=True)

    atoms = {}  # label -> its atom numbers (1-based)
    for label, _, count in protons:
        first = sum(len(a) for a in atoms.values()) + 1
        atoms[label] = list(range(first, first + count))
    nat = sum(len(a) for a in atoms.values())

    write(os.path.join(out, ".quibrc"),
          f"7 8\nPELK mf= {frequency}\n# Z  reference shielding  reference shift  active\n1   {REFERENCE}   0.0   1\n")
    write(os.path.join(out, "quib_pelk"),
          "# on  conf  rotconf  population  E  Gsolv  RRHO  gi\n1  1  1  1.0  0.0  0.0  0.0  1.0\n")
    write(os.path.join(out, "coord"),
          f"{nat}\n{os.path.basename(sys.argv[1])}: protons only, Angstrom\n" +
          "".join(f"H  {3.0 * i:8.3f}  0.000  0.000\n" for i in range(nat)))
    groups = [atoms[label] for label, _, _ in protons]
    equivalence = "".join(f"{a} {len(g)}\n{' '.join(map(str, g))}\n" for g in groups for a in g)
    write(os.path.join(out, "quib_nucinfo"), f"{nat}\n{equivalence}{equivalence}")
    lines = [f"{a}  {REFERENCE - shift:.6f}" for label, shift, _ in protons for a in atoms[label]]
    lines += [f"{i} {j}  {hz}" for a, b, hz in couplings for i in atoms[a] for j in atoms[b]]
    write(os.path.join(out, "CONF1", "NMR", "nmrprop.dat"), "\n".join(lines) + "\n")
    here = os.path.dirname(os.path.abspath(__file__))
    subprocess.run([sys.executable, os.path.join(here, "..", "examples", "make_rotamer.py"), "--single", str(nat), "1",
                    os.path.join(out, "quib_rotamer")], check=True, stdout=subprocess.DEVNULL)


if __name__ == "__main__":
    main()

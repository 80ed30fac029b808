#!/usr/bin/env python3
"""Writes a binary rotamer file (quib_rotamer) for quib.

The file holds sequential records, each framed by a 4-byte little-endian
length before and after its payload: the number of conformers; then for every
conformer its number of rotamers followed by one record per rotamer with the
npair = nat*(nat+1)/2 couplings (8-byte little-endian doubles, Hz) in packed
lower-triangle order (slot of the pair i >= j: i*(i-1)/2 + j, from 1).

Usage:
  make_rotamer.py DESCRIPTION OUTPUT
      DESCRIPTION is a text file:
          nat 7            number of atoms (first non-comment line)
          conformer        starts the next conformer
          rotamer          starts the next rotamer of that conformer
          1 4 7.0          coupling of atoms 1 and 4 in Hz (unlisted pairs: 0)
      '#' starts a comment. A conformer without rotamer lines has none.
  make_rotamer.py --single NAT NCONF OUTPUT
      NCONF conformers with one rotamer each (zero couplings): every map is
      the identity, so the couplings of each conformer are used as they are.
"""
import struct
import sys


def lin(i, j):
    m, k = max(i, j), min(i, j)
    return m * (m - 1) // 2 + k


def record(payload):
    n = struct.pack("<i", len(payload))
    return n + payload + n


def rotamer_bytes(nat, conformers):
    npair = nat * (nat + 1) // 2
    out = [record(struct.pack("<i", len(conformers)))]
    for rotamers in conformers:
        out.append(record(struct.pack("<i", len(rotamers))))
        for couplings in rotamers:
            table = [0.0] * npair
            for (i, j), value in couplings.items():
                table[lin(i, j) - 1] = value
            out.append(record(struct.pack("<%dd" % npair, *table)))
    return b"".join(out)


def parse(path):
    nat = None
    conformers = []
    with open(path) as f:
        for number, raw in enumerate(f, 1):
            line = raw.split("#", 1)[0].split()
            if not line:
                continue
            where = "%s, line %d" % (path, number)
            if line[0] == "nat":
                nat = int(line[1])
            elif nat is None:
                sys.exit("%s: the first line must be 'nat N'" % where)
            elif line[0] == "conformer":
                conformers.append([])
            elif line[0] == "rotamer":
                if not conformers:
                    sys.exit("%s: 'rotamer' before the first 'conformer'" % where)
                conformers[-1].append({})
            else:
                if not conformers or not conformers[-1]:
                    sys.exit("%s: a coupling outside a rotamer" % where)
                i, j, value = int(line[0]), int(line[1]), float(line[2])
                if not (1 <= i <= nat and 1 <= j <= nat):
                    sys.exit("%s: atoms must lie in 1..%d" % (where, nat))
                conformers[-1][-1][(i, j)] = value
    if nat is None:
        sys.exit("%s: no 'nat N' line" % path)
    return nat, conformers


def main(argv):
    if len(argv) == 5 and argv[1] == "--single":
        nat, nconf, output = int(argv[2]), int(argv[3]), argv[4]
        conformers = [[{}] for _ in range(nconf)]
    elif len(argv) == 3:
        nat, conformers = parse(argv[1])
        output = argv[2]
    else:
        sys.exit(__doc__)
    with open(output, "wb") as f:
        f.write(rotamer_bytes(nat, conformers))


if __name__ == "__main__":
    main(sys.argv)

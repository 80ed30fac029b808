"""ORCA 5 output text and Fortran records for the example generators.

make_example.py of ethyl_butanoate and fluorobenzene write model values in
the layout of ORCA output files, so that quib reads them as it reads real
ones; this module holds that layout once.
"""
import struct

# A finished ORCA run ends with this line (quib refuses outputs without it).
TERMINATED = "                             ****ORCA TERMINATED NORMALLY****"


def record(payload):
    """One unformatted Fortran record: the payload between its byte counts."""
    return struct.pack("<i", len(payload)) + payload + struct.pack("<i", len(payload))


def orca_shieldings(atoms, energy, sigmas):
    """orcaS.out: the geometry (atoms: (symbol, x, y, z) in Angstrom), the
    energy and the "CHEMICAL SHIELDING SUMMARY (ppm)" table of the isotropic
    shieldings sigmas[k] of atom k + 1."""
    lines = ["", "-" * 33, "CARTESIAN COORDINATES (ANGSTROEM)", "-" * 33]
    lines += ["  %-2s %12.6f %12.6f %12.6f" % a for a in atoms]
    lines += ["", "", "-" * 25, "FINAL SINGLE POINT ENERGY %20.12f" % energy, "-" * 25, ""]
    lines += ["", "-" * 32, "CHEMICAL SHIELDING SUMMARY (ppm)", "-" * 32, "", "",
              "  Nucleus  Element    Isotropic     Anisotropy",
              "  -------  -------  ------------   ------------"]
    for i, ((sym, *_xyz), sigma) in enumerate(zip(atoms, sigmas)):
        lines.append("%7d       %s   %14.3f %14.3f " % (i, sym, sigma, 8.5))
    lines += ["", "", "", TERMINATED]
    return "\n".join(lines) + "\n"


def orca_couplings(atoms, J):
    """orcaJ.out: the pair announcement and one "NUCLEUS A = ... NUCLEUS B"
    block per pair (a, b) (1-based) of J, with its tensor and "Total" line."""
    out = ["", "-" * 71, "                     NMR SPIN-SPIN COUPLING CONSTANTS", "-" * 71, "",
           "    Number of nuclear pairs to calculate something: %8d" % len(J), ""]
    for (a, b), v in sorted(J.items()):
        sa, sb = atoms[a - 1][0], atoms[b - 1][0]
        out += ["", "-" * 59,
                " NUCLEUS A = %s %4d NUCLEUS B = %s %4d " % (sa, a - 1, sb, b - 1),
                "-" * 59, "",
                "Total spin-spin coupling tensor  (Hz):",
                "%14.4f %14.4f %14.4f" % (v - 0.4, 0.0, 0.0),
                "%14.4f %14.4f %14.4f" % (0.0, v + 0.1, 0.0),
                "%14.4f %14.4f %14.4f" % (0.0, 0.0, v + 0.3),
                "", " Diagonalized sT*s matrix:", " ",
                "        ---------------  ---------------  ---------------  ----------------",
                " Total   %16.3f %16.3f %16.3f  iso=%12.3f" % (v - 0.4, v + 0.1, v + 0.3, v),
                ""]
    out += ["", TERMINATED]
    return "\n".join(out) + "\n"

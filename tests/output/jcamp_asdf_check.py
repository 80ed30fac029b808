"""An independent reader of quib.jdx, written from the JCAMP-DX 5.01 rules for
ASDF-compressed (X++(Y..Y)) data, that reads DUP counts the way readers do
that take a single digit after the DUP character (the Python package jcamp):
a DUP character followed by a digit fails the check, since such a reader
would misread the count.

    python3 jcamp_asdf_check.py <quib.jdx> <quib.dat> [nucleus]

Checks every line's length (at most 80 characters), the labels a reader
needs (OWNER filled, the observed nucleus when given), the Y checks at the
line starts, the abscissas against FIRSTX + i*DELTAX, NPOINTS, FIRSTY and
LASTX, and the ordinates against quib.dat's values at the same shifts.
Exit status 1 with the reasons when anything fails.
"""

import sys

SQZ = {"@": 0, **{c: i + 1 for i, c in enumerate("ABCDEFGHI")}, **{c: -(i + 1) for i, c in enumerate("abcdefghi")}}
DIF = {"%": 0, **{c: i + 1 for i, c in enumerate("JKLMNOPQR")}, **{c: -(i + 1) for i, c in enumerate("jklmnopqr")}}
DUP = {**{c: i + 1 for i, c in enumerate("STUVWXYZ")}, "s": 9}

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def tokens(text):
    """Splits the ordinate part of a data line into (kind, value) tokens."""
    k = 0
    while k < len(text):
        c = text[k]
        if c == " ":
            k += 1
            continue
        j = k + 1
        while j < len(text) and text[j].isdigit():
            j += 1
        digits = text[k + 1 : j]
        if c in SQZ or c in DIF:
            lead = SQZ.get(c, DIF.get(c))
            magnitude = int(str(abs(lead)) + digits)
            yield ("sqz" if c in SQZ else "dif"), (-magnitude if lead < 0 else magnitude)
        elif c in DUP:
            # One digit only, as single-digit readers take it.
            yield "dup", DUP[c]
            if digits:
                yield "bad", "DUP " + c + digits + " has more than one digit"
        else:
            yield "bad", "unexpected character " + repr(c)
        k = j


def main():
    jdx_path, dat_path = sys.argv[1], sys.argv[2]
    nucleus = sys.argv[3] if len(sys.argv) > 3 else None
    lines = open(jdx_path, encoding="ascii").read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    longest = max(len(line) for line in lines)
    check(longest <= 80, f"longest line {longest} characters")

    labels, data, in_data = {}, [], False
    for line in lines:
        if line.startswith("##"):
            name, _, value = line[2:].partition("=")
            labels[name.strip()] = value.strip()
            in_data = name.strip() == "XYDATA"
        elif in_data:
            data.append(line)
    for name in ("TITLE", "JCAMP-DX", "DATA TYPE", "ORIGIN", "OWNER", "XUNITS", "YUNITS", "FIRSTX", "LASTX",
                 "DELTAX", "NPOINTS", "YFACTOR", "XYDATA", "END"):
        check(name in labels, f"label {name}")
    check(bool(labels.get("OWNER")), f"OWNER is filled ({labels.get('OWNER')!r})")
    check(labels.get("XYDATA") == "(X++(Y..Y))", "XYDATA=(X++(Y..Y))")
    if nucleus:
        check(labels.get(".OBSERVE NUCLEUS") == nucleus, f".OBSERVE NUCLEUS {labels.get('.OBSERVE NUCLEUS')}")

    firstx, lastx, deltax = float(labels["FIRSTX"]), float(labels["LASTX"]), float(labels["DELTAX"])
    npoints, yfactor = int(labels["NPOINTS"]), float(labels["YFACTOR"])
    y, after_dif, x_ok, checks_ok = [], False, True, True
    for line in data:
        k = 0
        while k < len(line) and (line[k].isdigit() or line[k] in "+-.Ee"):
            k += 1
        x = float(line[:k])
        first, last_dif, last_kind = True, 0, None
        for kind, value in tokens(line[k:]):
            if kind == "bad":
                check(False, value + " in " + line)
                continue
            if kind == "sqz":
                if first and after_dif:
                    # The Y check: the last ordinate of the previous line again.
                    checks_ok &= bool(y) and y[-1] == value
                    index = len(y) - 1
                else:
                    index = len(y)
                    y.append(value)
                if first:
                    x_ok &= abs(x - (firstx + index * deltax)) <= 1e-6 * max(1.0, abs(deltax))
            elif kind == "dif":
                y.append(y[-1] + value)
                last_dif = value
            elif kind == "dup":
                for _ in range(value - 1):
                    y.append(y[-1] + last_dif if last_kind == "dif" else y[-1])
                kind = last_kind
            first, last_kind = False, kind
        after_dif = last_kind == "dif"
    check(checks_ok, "every Y check holds")
    check(x_ok, "every line's abscissa is FIRSTX + i*DELTAX")
    check(len(y) == npoints, f"{len(y)} ordinates, NPOINTS {npoints}")
    check(abs(firstx + (npoints - 1) * deltax - lastx) <= 1e-6 * abs(deltax), "LASTX = FIRSTX + (NPOINTS-1)*DELTAX")
    if "FIRSTY" in labels and y:
        check(abs(y[0] * yfactor - float(labels["FIRSTY"])) <= 1e-6 * abs(yfactor) * max(1, abs(y[0])), "FIRSTY")

    # quib.dat: records "ppm intensity"; the file's x are Hz of the observed
    # frequency, so a point's shift is x / frequency.
    frequency = float(labels[".OBSERVE FREQUENCY"])
    dat = open(dat_path, encoding="ascii").read().split("\n")
    ppm = [float(r[:12]) for r in dat if r]
    value = [float(r[12:26]) for r in dat if r]
    # The file's points are every stride-th record from the first on (the
    # shifts of quib.dat carry 6 decimals only: the step from the whole range).
    step = (ppm[-1] - ppm[0]) / (len(ppm) - 1)
    stride = round(deltax / frequency / step)
    check(abs(firstx / frequency - ppm[0]) <= 1e-6, f"FIRSTX is quib.dat's first shift, {ppm[0]} ppm")
    top = max(value)
    worst = 0.0
    for j, yj in enumerate(y):
        if j * stride < len(value):
            worst = max(worst, abs(yj * yfactor - value[j * stride]))
    check(worst <= 2e-5 * top, f"ordinates agree with quib.dat within {worst / top:.2e} of its tallest value")
    if failures:
        sys.exit(1)
    print("quib.jdx reads back as quib.dat")


main()

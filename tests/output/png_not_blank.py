"""Checks that a PNG has the given size and shows a drawing: some, but not
too many, dark pixels, among them some in the upper half (the curve's lines)
and some near the bottom (the axis labels).

    python3 png_not_blank.py <file.png> <width> <height>
"""
import struct
import sys
import zlib


def read_png(path):
    """Width, height and rows of (r, g, b) tuples of an 8-bit RGB(A) PNG."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise SystemExit("FAIL not a PNG file")
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    if depth != 8 or colour not in (2, 6):
        raise SystemExit(f"FAIL unexpected PNG layout: depth {depth}, colour type {colour}")
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for r in range(height):
        kind = raw[r * (stride + 1)]
        line = bytearray(raw[r * (stride + 1) + 1:(r + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                pred = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
                line[i] = (line[i] + pred) & 255
        rows.append([tuple(line[i:i + 3]) if channels == 3 or line[i + 3] > 0 else (255, 255, 255)
                     for i in range(0, stride, channels)])
        previous = line
    return width, height, rows


def main():
    path, want_w, want_h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    width, height, rows = read_png(path)
    failures = []

    def check(ok, what):
        print(("ok   " if ok else "FAIL ") + what)
        if not ok:
            failures.append(what)

    check((width, height) == (want_w, want_h), f"picture of {width} x {height}")
    dark = [(x, y) for y, row in enumerate(rows) for x, p in enumerate(row) if sum(p) < 3 * 160]
    share = len(dark) / (width * height)
    check(0.002 < share < 0.3, f"{100 * share:.2f} % dark pixels")
    check(any(y < height // 2 for _, y in dark), "something drawn in the upper half (the curve)")
    check(any(y > 0.8 * height for _, y in dark), "something drawn near the bottom (the axis labels)")
    if failures:
        sys.exit(1)
    print("quib.svg renders as a picture")


main()

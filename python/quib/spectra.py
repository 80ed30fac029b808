"""Spectra on a ppm grid: the full Lorentzian line shape, peak tables, plots and JCAMP-DX files."""

import collections
import math
import os
import tempfile

import numpy as np

from . import _quib
from .spins import Lines, SpinSystem, lines as solve_lines

__all__ = ["Spectrum", "PeakTable", "Multiplet", "spectrum"]

# Grid points across half a line width when the number of points is chosen automatically.
POINTS_PER_HALF_WIDTH = 8
FEWEST_POINTS = 4096
MOST_POINTS = 1 << 22

Multiplet = collections.namedtuple("Multiplet", "shift nuclei multiplicity couplings text centre")
Maximum = collections.namedtuple("Maximum", "ppm hz height")
Integral = collections.namedtuple("Integral", "high_ppm low_ppm nuclei")


def _element_symbol(nucleus):
    """'1H' -> 'H'."""
    return nucleus.lstrip("0123456789")


class PeakTable:
    """What a chemist reads off a spectrum: maxima, integration ranges (in nuclei) and multiplets.

    maxima: (ppm, hz, height) from high to low ppm; integrals: (high_ppm,
    low_ppm, nuclei); multiplets: one per own spin group, first order, with
    its journal-style text ("δ 1.25 (t, J = 7.1 Hz, 3H)"); journal: all of
    them as one line, as an experimental section writes them.
    """

    def __init__(self, maxima, integrals, multiplets, nucleus, mf, text=None):
        self.maxima = [Maximum(*m) for m in maxima]
        self.integrals = [Integral(*r) for r in integrals]
        self.multiplets = [Multiplet(s, n, m, tuple(c), t, x) for s, n, m, c, t, x in multiplets]
        self.nucleus = nucleus
        self.mf = mf
        self._text = text

    @property
    def journal(self):
        """'1H NMR (400 MHz) δ 4.13 (q, J = 7.1 Hz, 2H), 1.25 (t, J = 7.1 Hz, 3H).'"""
        parts = [m.text[2:] if m.text.startswith("δ ") else m.text for m in self.multiplets]
        head = "%s NMR (%s MHz)" % (self.nucleus or "", _frequency_text(self.mf))
        return ("%s δ %s." % (head.strip(), ", ".join(parts))) if parts else head.strip()

    @property
    def text(self):
        """The whole table as text (for a run: the text of quib.peaks)."""
        if self._text is not None:
            return self._text
        rows = ["# maxima: ppm, Hz, height"]
        rows += ["%12.4f %14.3f %14.6g" % m for m in self.maxima]
        rows.append("# integration ranges: from, to (ppm), nuclei")
        rows += ["%12.4f %11.4f %11.2f" % r for r in self.integrals]
        rows.append("# multiplets, first order, from high to low shift")
        rows += [m.text for m in self.multiplets]
        return "\n".join(rows) + "\n"

    def __str__(self):
        return self.text

    def __repr__(self):
        rows = [m.text for m in self.multiplets]
        rows += ["%d maxima, %d integration ranges (%.2f nuclei)" % (
            len(self.maxima), len(self.integrals), sum(r.nuclei for r in self.integrals))]
        return "\n".join(rows)


def _frequency_text(mf):
    return ("%.0f" % mf) if abs(mf - round(mf)) < 1e-9 else ("%g" % mf)


class Spectrum:
    """A spectrum on a uniform grid: ppm (increasing) and intensity arrays.

    Made by quib.spectrum() (intensity in nuclei per ppm: the area over a
    multiplet is its number of nuclei) or by quib.run() (the values of
    quib.dat: area 100 over the grid). lines: the Lines drawn; mf: the 1H
    frequency (MHz); line_width: Hz; nucleus: '1H', '13C', ... or ''.
    """

    def __init__(self, ppm, intensity, mf, line_width, lines=None, element=1, first_hz=None, step_hz=None,
                 peak_table=None, jcamp=None):
        self.ppm = np.asarray(ppm, dtype=float)
        self.intensity = np.asarray(intensity, dtype=float)
        self.mf = float(mf)
        self.line_width = float(line_width)
        self.lines = lines
        self.element = int(element)
        self._first_hz = self.ppm[0] * self.mf if first_hz is None else first_hz
        self._step_hz = (self.ppm[1] - self.ppm[0]) * self.mf if step_hz is None else step_hz
        self._peak_table = peak_table
        self._jcamp = jcamp

    @property
    def nucleus(self):
        """The observed nucleus ('1H', '13C'; '' when not known)."""
        return _quib.nucleus_name(self.element, self.mf)

    def __len__(self):
        return self.ppm.size

    def peaks(self):
        """The peak table: maxima, integrals in nuclei and the journal-style multiplets (a PeakTable)."""
        if self._peak_table is not None:
            return self._peak_table
        systems = self.lines.systems if self.lines is not None else []
        multiplets = _quib.describe([s._as_dict() for s in systems], self.mf, self.line_width,
                                    _element_symbol(self.nucleus)) if systems else []
        if self.lines is not None and len(self.lines):
            hz, intensity = self.lines.hz, self.lines.intensity
            nuclei = float(np.sum(intensity))  # the lines of a system add up to its nuclei
        else:
            hz = intensity = np.zeros(0)
            nuclei = 0.0
        centres = [m[5] for m in multiplets]  # where each multiplet lies (the middle of an ABq)
        maxima, integrals = _quib.peaks(self.intensity, self._first_hz, self._step_hz, self.mf, self.line_width,
                                        hz, intensity, nuclei, centres)
        self._peak_table = PeakTable(maxima, integrals, multiplets, self.nucleus, self.mf)
        return self._peak_table

    def jcamp(self):
        """The spectrum as JCAMP-DX 5.01 text (as quib -jdx writes it)."""
        if self._jcamp is not None:
            return self._jcamp()
        return _quib.jcamp(self.intensity, self._first_hz, self._step_hz, self.mf, self.line_width, self.element)

    def to_jcamp(self, path):
        """Writes the spectrum as a JCAMP-DX file (whole or not at all); returns the path."""
        path = os.fspath(path)
        text = self.jcamp()
        directory = os.path.dirname(os.path.abspath(path))
        fd, temporary = tempfile.mkstemp(prefix=".quib-", suffix=".jdx", dir=directory)
        try:
            with os.fdopen(fd, "w", encoding="ascii") as f:
                f.write(text)
            os.replace(temporary, path)
        except BaseException:
            if os.path.exists(temporary):
                os.unlink(temporary)
            raise
        return path

    def plot(self, ax=None, integrals=False, sticks=False, **style):
        """Draws the spectrum with matplotlib, ppm decreasing to the right; returns the axes.

        ax: the axes to draw in (a new figure when None); integrals: mark the
        integration ranges with their nuclei below the curve; sticks: the lines
        as sticks; further keywords go to ax.plot.
        """
        try:
            import matplotlib.pyplot as plt
        except ImportError as error:  # matplotlib is optional
            raise ImportError("Spectrum.plot needs matplotlib (Debian: python3-matplotlib)") from error
        if ax is None:
            _, ax = plt.subplots(figsize=(10, 4))
        style.setdefault("linewidth", 0.8)
        ax.plot(self.ppm, self.intensity, **style)
        low, high = float(self.ppm[0]), float(self.ppm[-1])
        ax.set_xlim(high, low)
        ax.set_xlabel("δ(%s) / ppm" % self.nucleus if self.nucleus else "δ / ppm")
        ax.set_yticks([])
        for side in ("left", "right", "top"):
            ax.spines[side].set_visible(False)
        top = float(np.max(self.intensity)) if self.intensity.size else 1.0
        if sticks and self.lines is not None and len(self.lines):
            strongest = float(np.max(self.lines.intensity))
            shown = self.lines.intensity >= 1e-3 * strongest
            ax.vlines(self.lines.ppm[shown], 0.0, -0.1 * top * self.lines.intensity[shown] / strongest,
                      colors="red", linewidth=0.6)
        if integrals:
            for r in self.peaks().integrals:
                ax.plot([r.low_ppm, r.high_ppm], [-0.04 * top] * 2, color="black", linewidth=1.2)
                ax.annotate("%.2f" % r.nuclei, ((r.low_ppm + r.high_ppm) / 2, -0.04 * top), xytext=(0, -12),
                            textcoords="offset points", ha="center", fontsize=8)
            ax.set_ylim(bottom=-0.15 * top)
        return ax

    def __repr__(self):
        head = "Spectrum: %s at %s MHz, %d points from %.4f to %.4f ppm, line width %g Hz" % (
            self.nucleus or "nucleus not named", _frequency_text(self.mf), len(self), self.ppm[0], self.ppm[-1],
            self.line_width)
        if self.lines is not None:
            head += ", %d lines" % len(self.lines)
        multiplets = self.peaks().multiplets
        return "\n".join([head] + ["  " + m.text for m in multiplets])


def spectrum(source, mf=None, line_width=1.0, range=None, points=None, nucleus="1H"):
    """The spectrum of a spin system or a line list with the full Lorentzian line shape.

    source: a SpinSystem (solved at mf) or Lines; mf: 1H frequency in MHz
    (taken from the Lines when not given); line_width: full width at half
    height in Hz; range: (low, high) ppm in either order (default: the lines'
    range widened by 1 ppm on each side); points: grid points (default:
    8 across half a line width, 4,096 to 4,194,304); nucleus: the observed
    nucleus named in plots and JCAMP-DX files. Returns a Spectrum whose
    intensity is in nuclei per ppm.
    """
    if isinstance(source, SpinSystem):
        if mf is None:
            raise ValueError("spectrum() of a spin system needs mf, the spectrometer frequency in MHz")
        drawn = solve_lines(source, mf)
    elif isinstance(source, Lines):
        drawn = source
        if mf is not None and float(mf) != drawn.mf:
            drawn = Lines(drawn.ppm * float(mf), drawn.intensity, mf, drawn.system, drawn.systems)
    else:
        raise TypeError("spectrum() takes a quib.SpinSystem or quib.Lines, not %s" % type(source).__name__)
    mf = drawn.mf
    line_width = float(line_width)
    if not (math.isfinite(line_width) and line_width > 0.0):
        raise ValueError("the line width must be a positive number of Hz, not %r" % (line_width,))
    if range is None:
        if len(drawn) == 0:
            raise ValueError("there are no lines to draw: give the range")
        low, high = float(np.min(drawn.ppm)) - 1.0, float(np.max(drawn.ppm)) + 1.0
    else:
        low, high = sorted(float(v) for v in range)
        if not (math.isfinite(low) and math.isfinite(high) and high > low):
            raise ValueError("the range must be two different finite shifts in ppm, not %r" % (range,))
    width_hz = (high - low) * mf
    if points is None:
        points = int(math.ceil(width_hz / (0.5 * line_width / POINTS_PER_HALF_WIDTH))) + 1
        points = min(max(points, FEWEST_POINTS), MOST_POINTS)
    points = int(points)
    if points < 2:
        raise ValueError("a spectrum needs at least 2 points, not %d" % points)
    step_hz = width_hz / (points - 1)
    first_hz = low * mf
    values = _quib.spectrum_values(drawn.hz, drawn.intensity, line_width, first_hz, step_hz, points, mf)
    ppm = (first_hz + step_hz * np.arange(points)) / mf
    return Spectrum(ppm, values, mf, line_width, drawn, _quib.element_of(nucleus), first_hz, step_hz)

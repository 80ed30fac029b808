"""Spin systems and their lines, solved in memory by quib's solver."""

import numbers

import numpy as np

from . import _quib

__all__ = ["SpinSystem", "Lines", "lines"]

# The largest system the solver takes, and the limits of the spin-system files.
MAX_SPINS = 16
MAX_SHIFT_PPM = 9999.0
MAX_COUPLING_HZ = 1.0e6


def _coupling_matrix(couplings, n):
    """The symmetric n x n matrix (Hz) from a matrix, (a, b, J) triples or a dict {(a, b): J}."""
    if couplings is None:
        return np.zeros((n, n))
    if isinstance(couplings, dict):
        couplings = [(a, b, j) for (a, b), j in couplings.items()]
    array = np.asarray(couplings, dtype=float)
    # An n x n array is the matrix; a list of n rows of n is too when its
    # diagonal is zero (three triples of a 3-spin system would not be).
    is_matrix = array.shape == (n, n) and (isinstance(couplings, np.ndarray) or not np.any(np.diag(array)))
    if is_matrix:
        if not np.all(np.isfinite(array)):
            raise ValueError("couplings must be finite numbers")
        if np.any(np.diag(array)):
            raise ValueError("the diagonal of the coupling matrix must be zero (a spin does not couple to itself)")
        upper, lower = np.triu(array, 1), np.tril(array, -1).T
        # One triangle given alone stands for the whole matrix.
        if not np.any(lower):
            return upper + upper.T
        if not np.any(upper):
            return lower + lower.T
        if not np.array_equal(upper, lower):
            raise ValueError("the coupling matrix is not symmetric: J[a, b] and J[b, a] differ")
        return array.copy()
    matrix = np.zeros((n, n))
    for entry in couplings:
        if len(entry) != 3:
            raise ValueError("couplings must be an n x n matrix or (a, b, J) triples, not %r" % (entry,))
        a, b, j = entry
        if not (isinstance(a, numbers.Integral) and isinstance(b, numbers.Integral)):
            raise ValueError("the spin numbers of a coupling must be integers, not %r" % (entry,))
        if not (0 <= a < n and 0 <= b < n) or a == b:
            raise ValueError("coupling %r names a spin outside 0..%d or a spin with itself" % (entry, n - 1))
        j = float(j)
        if not np.isfinite(j):
            raise ValueError("coupling %r is not a finite number" % (entry,))
        if matrix[a, b] != 0.0 and matrix[a, b] != j:
            raise ValueError("the coupling between spins %d and %d is given twice" % (min(a, b), max(a, b)))
        matrix[a, b] = matrix[b, a] = j
    return matrix


class SpinSystem:
    """A system of coupled spins: shifts (ppm) and couplings (Hz).

    SpinSystem(shifts_ppm, couplings_hz=None, multiplicities=None, spins=None, dummy=None)

    couplings_hz is an n x n array (symmetric, or one triangle), a list of
    (a, b, J) triples or a dict {(a, b): J}; spins are numbered from 0 in
    the order of shifts_ppm. multiplicities[k] is the number of magnetically
    equivalent nuclei spin k stands for (3 for a methyl group), spins[k] their
    spin quantum number (0.5 by default), dummy[k] True for a spin that only
    carries its couplings into the system (its own lines are left out). At most
    16 spins can be solved.
    """

    def __init__(self, shifts_ppm, couplings_hz=None, multiplicities=None, spins=None, dummy=None):
        shifts = np.array(shifts_ppm, dtype=float).reshape(-1)
        n = shifts.size
        if n < 1:
            raise ValueError("a spin system needs at least one spin")
        if not np.all(np.isfinite(shifts)) or np.any(np.abs(shifts) > MAX_SHIFT_PPM):
            raise ValueError("shifts must be finite numbers within +-%g ppm" % MAX_SHIFT_PPM)
        couplings = _coupling_matrix(couplings_hz, n)
        if np.any(np.abs(couplings) > MAX_COUPLING_HZ):
            raise ValueError("couplings must lie within +-%g Hz" % MAX_COUPLING_HZ)
        self.shifts = shifts
        self.couplings = couplings
        self.multiplicities = self._per_spin(multiplicities, 1, int, "multiplicities")
        self.spins = self._per_spin(spins, 0.5, float, "spins")
        self.dummy = self._per_spin(dummy, False, bool, "dummy")
        if np.any(self.multiplicities < 1):
            raise ValueError("multiplicities must be positive")
        twice = 2.0 * self.spins
        if np.any(~np.isfinite(twice)) or np.any(twice < 1.0) or np.any(np.abs(twice - np.round(twice)) > 1e-8):
            raise ValueError("spin quantum numbers must be positive multiples of 1/2")

    def _per_spin(self, values, default, kind, name):
        n = self.shifts.size
        if values is None:
            return np.full(n, default, dtype=kind)
        array = np.array(values, dtype=float if kind is not bool else bool).reshape(-1)
        if array.size != n:
            raise ValueError("%s must have one entry per spin (%d), not %d" % (name, n, array.size))
        if kind is int:
            if np.any(array != np.round(array)):
                raise ValueError("%s must be whole numbers" % name)
            return array.astype(int)
        return array.astype(kind)

    @property
    def n(self):
        """The number of spins."""
        return self.shifts.size

    def __len__(self):
        return self.n

    @property
    def nuclei(self):
        """The nuclei of the own (not dummy) spins."""
        return int(np.sum(self.multiplicities[~self.dummy]))

    def _arrays(self):
        return (
            self.shifts,
            self.couplings,
            self.multiplicities.astype(np.int32),
            self.spins,
            self.dummy.astype(np.int32),
        )

    def _as_dict(self):
        shifts, couplings, multiplicities, spins, dummy = self._arrays()
        return {"shifts": shifts, "couplings": couplings, "multiplicities": multiplicities, "spins": spins,
                "dummy": dummy}

    @classmethod
    def _from_dict(cls, d):
        return cls(d["shifts"], d["couplings"], d["multiplicities"], d["spins"], np.asarray(d["dummy"]) != 0)

    def __repr__(self):
        rows = ["SpinSystem of %d spins (%d nuclei)" % (self.n, self.nuclei)]
        rows.append("  spin   shift/ppm  nuclei  I     couplings/Hz")
        for k in range(self.n):
            partners = ", ".join("%d: %.2f" % (b, self.couplings[k, b]) for b in range(self.n)
                                 if b != k and self.couplings[k, b] != 0.0)
            rows.append("  %4d  %10.4f  %6d  %-4g%s  %s" % (
                k, self.shifts[k], self.multiplicities[k], self.spins[k], " dummy" if self.dummy[k] else "",
                partners or "-"))
        return "\n".join(rows)


class Lines:
    """A line list: positions in Hz and ppm, intensities (each system's lines add up to its nuclei)."""

    def __init__(self, hz, intensity, mf, system=None, systems=None):
        self.hz = np.asarray(hz, dtype=float)
        self.intensity = np.asarray(intensity, dtype=float)
        if self.hz.shape != self.intensity.shape or self.hz.ndim != 1:
            raise ValueError("line positions and intensities must be 1-d arrays of the same length")
        self.mf = float(mf)
        if not self.mf > 0.0:
            raise ValueError("the spectrometer frequency must be positive, not %r" % (mf,))
        # The spin system each line came from (1, 2, ...; 0: a shift standing in for a spectrum without lines).
        self.system = None if system is None else np.asarray(system, dtype=int)
        # The spin systems whose own groups the peak table describes.
        self.systems = list(systems or [])
        self.solver_seconds = 0.0

    @property
    def ppm(self):
        """Positions in ppm (Hz / mf)."""
        return self.hz / self.mf

    def __len__(self):
        return self.hz.size

    def __repr__(self):
        head = "Lines: %d lines at %g MHz" % (len(self), self.mf)
        if len(self) == 0:
            return head
        order = np.argsort(-self.intensity, kind="stable")[:10]
        rows = [head, "       ppm            Hz   intensity"]
        for k in sorted(order, key=lambda k: -self.hz[k]):
            rows.append("%10.4f  %12.3f  %10.5f" % (self.ppm[k], self.hz[k], self.intensity[k]))
        if len(self) > 10:
            rows.append("  (the 10 strongest of %d)" % len(self))
        return "\n".join(rows)


def lines(system, mf):
    """The lines of a spin system at the spectrometer frequency mf (MHz of 1H), solved exactly in memory."""
    if not isinstance(system, SpinSystem):
        raise TypeError("lines() takes a quib.SpinSystem, not %s" % type(system).__name__)
    if system.n > MAX_SPINS:
        raise ValueError("at most %d spins can be solved, not %d" % (MAX_SPINS, system.n))
    mf = float(mf)
    if not (np.isfinite(mf) and mf > 0.0):
        raise ValueError("the spectrometer frequency must be positive, not %r" % (mf,))
    hz, intensity, seconds = _quib.solve(*system._arrays(), mf)
    result = Lines(hz, intensity, mf, np.ones(hz.size, dtype=int), [system])
    result.solver_seconds = seconds
    return result

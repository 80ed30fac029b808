"""Whole runs of quib in a working directory, and quib-prepare, in-process."""

import os

import numpy as np

from . import _quib
from .spectra import PeakTable, Spectrum
from .spins import Lines, SpinSystem

__all__ = ["run", "prepare", "RunResult", "Prepared"]

# quib's options by keyword: flags (True adds the option), options with one
# value, and options with two.
_FLAGS = ("tm", "orca", "adf", "gauss", "plain", "nofrag", "afrag", "mfrag", "acid", "onlyshifts", "nosig2del",
          "chk", "jdx", "svg", "lines", "peaks")
_VALUES = ("mf", "lw", "poff", "nl", "mss", "fragss", "pthr", "ascal", "bscal", "cscal")
_PAIRS = ("r", "f")
_PROGRAMS = {"turbomole": "tm", "tm": "tm", "orca": "orca", "adf": "adf", "gaussian": "gauss", "gauss": "gauss",
             "plain": "plain"}


def _argument(value):
    if isinstance(value, bool):
        raise TypeError("a number or text was expected, not %r" % (value,))
    if isinstance(value, float):
        return repr(value)
    return os.fspath(value) if isinstance(value, os.PathLike) else str(value)


def command_line(**options):
    """quib's arguments for the options given by keyword: command_line(mf=400, lw=0.8, r=(0, 5), jdx=True)."""
    args = []
    program = options.pop("program", None)
    if program is not None:
        key = _PROGRAMS.get(str(program).lower())
        if key is None:
            raise ValueError("unknown program %r: one of %s" % (program, ", ".join(sorted(set(_PROGRAMS)))))
        args.append("-" + key)
    for name, value in options.items():
        if value is None or value is False:
            continue
        if name in _FLAGS:
            if value is not True:
                raise TypeError("option %s is a flag: True or False, not %r" % (name, value))
            args.append("-" + name)
        elif name in _VALUES:
            args += ["-" + name, _argument(value)]
        elif name in _PAIRS:
            first, second = value
            args += ["-" + name, _argument(first), _argument(second)]
        else:
            raise TypeError("run() got an unknown option %r (quib's options: %s, program)" % (
                name, ", ".join(_FLAGS + _VALUES + _PAIRS)))
    return args


def _hand_on_log(text, log):
    if log is True:
        print(text, end="")
    elif callable(log):
        for line in text.splitlines():
            log(line)


class RunResult:
    """What a run of quib gives: spectrum (a Spectrum with the values of quib.dat), system (the averaged
    spin system; None with a prepared file), systems (the spin systems solved), lines (Lines), peaks (the
    PeakTable of quib.peaks), log (the run's log), message (the run's last line)."""

    def __init__(self, directory, data):
        self.directory = directory
        self.log = data["log"]
        self.message = data["message"]
        self.spectrum = None
        self.system = None
        self.systems = []
        self.lines = None
        self.peaks = None
        if "ppm" not in data:
            return
        mf = data["mf"]
        self.systems = [SpinSystem._from_dict(d) for d in data["systems"]]
        groups = [SpinSystem._from_dict(d) for d in data["groups"]]
        if data["groups_source"]:
            self.system = groups[0]
        self.lines = Lines(data["lines_hz"], data["lines_intensity"], mf, data["lines_system"], groups)
        nucleus = _quib.nucleus_name(data["element"], mf)
        self.peaks = PeakTable(data["maxima"], data["integrals"], data["multiplets"], nucleus, mf,
                               data["peak_table"])
        self.spectrum = Spectrum(data["ppm"], data["intensity"], mf, data["line_width"], self.lines,
                                 data["element"], data["first_hz"], data["step_hz"], self.peaks, data["jcamp"])

    def __repr__(self):
        if self.spectrum is None:
            return "quib run in %s: %s" % (self.directory, self.message)
        head = "quib run in %s: %d spin systems, %d lines" % (self.directory, len(self.systems), len(self.lines))
        return head + "\n" + repr(self.spectrum)


def run(directory=".", log=None, **options):
    """Runs quib in the working directory with the command line's options by keyword; returns a RunResult.

    run("examples/ethyl_butanoate", lw=0.8) is `cd examples/ethyl_butanoate && quib -lw 0.8`: the files the
    program writes (quib.dat, the scratch files, quib.jdx with jdx=True, ...) are written there too. Flags
    take True (nofrag=True, jdx=True), other options their value (mf=400, r=(0, 5), f=("spins.dat", 2)),
    program= names the program ("orca", "turbomole", "adf", "gaussian", "plain").

    The log is returned as RunResult.log; log=True prints it, a callable gets it line by line. A stop of
    the run raises quib.InputError with the program's message (and the log as its attribute log). The
    process's working directory is switched to `directory` for the run and back: runs do not overlap in one
    process, and other threads see the switch while a run lasts.
    """
    args = command_line(**options)
    directory = os.path.abspath(os.fspath(directory))
    try:
        data = _quib.run(directory, args)
    except _quib.Error as error:
        _hand_on_log(getattr(error, "log", ""), log)
        raise
    _hand_on_log(data["log"], log)
    return RunResult(directory, data)


class Prepared:
    """The working directory quib-prepare wrote: directory, program, command (the one that runs quib in it),
    log. Stands for its directory wherever a path is taken: quib.run(quib.prepare(...))."""

    def __init__(self, directory, program, command, log):
        self.directory = directory
        self.program = program
        self.command = command
        self.log = log

    def __fspath__(self):
        return self.directory

    def __repr__(self):
        return "quib working directory %s (%s outputs); run: %s" % (self.directory, self.program, self.command)


def prepare(outputs, directory, ref=None, mf=None, nucleus="H", program=None, energies=None, log=None):
    """Writes a quib working directory from the conformers' outputs, as quib-prepare does.

    outputs: one output file or directory per conformer (or one path); directory: new or empty;
    ref: reference shieldings by element, {"H": 31.8, "C": 182.5}; mf: 1H frequency in MHz; nucleus: "H"
    or "C"; program: "orca", "gaussian", "turbomole", "adf" or "plain" (default: recognised); energies: a
    file of free energies. Returns a Prepared. Stops raise quib.InputError.
    """
    if not _quib.has_prepare:
        raise _quib.Error("quib was built without quib-prepare (it needs Open Babel and CLI11)")
    if isinstance(outputs, (str, os.PathLike)):
        outputs = [outputs]
    outputs = [os.fspath(o) for o in outputs]
    if isinstance(ref, dict):
        references = ["%s=%r" % (element, float(value)) for element, value in ref.items()]
    elif isinstance(ref, str):
        references = [r for r in ref.split(",") if r]
    else:
        references = list(ref or [])
    directory = os.fspath(directory)
    try:
        program_name, command, text = _quib.prepare(outputs, directory, references,
                                                    None if mf is None else float(mf), nucleus,
                                                    program or "", os.fspath(energies) if energies else "")
    except _quib.Error as error:
        _hand_on_log(getattr(error, "log", ""), log)
        raise
    _hand_on_log(text, log)
    return Prepared(os.path.abspath(directory), program_name, command, text)

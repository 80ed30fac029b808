#!/usr/bin/env bash
# Reads quib.jdx with a second, independent reader (jcamp_asdf_check.py,
# written from the JCAMP-DX 5.01 DIF/DUP rules, taking one digit per DUP
# count as the Python package jcamp does) and compares its ordinates with
# quib.dat:
#  1. -jdx -fullshape: quib.dat holds the full line shape, the JCAMP-DX file
#     the same values at every k-th point;
#  2. -jdx -nl 3 (a line profile narrower than the file's step) without a
#     resource file: the JCAMP-DX file is still the full line shape of run 1,
#     observing 1H.
#
#   jcamp_asdf_roundtrip.sh <quib binary> <build directory> <source directory>
set -euo pipefail
quib="$1" build="$2" source="$3"
command -v python3 >/dev/null || { echo "python3 is missing (scripts/debian-packages installs it)"; exit 1; }
check="$source/tests/output/jcamp_asdf_check.py"

work="$(mktemp -d "$build/jcamp_asdf.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir "$work/full" "$work/narrow"
cp "$source/examples/prepared/.quibrc" "$source/examples/prepared/quib_pelk" \
   "$source/examples/prepared/spins.dat" "$work/full/"
cp "$source/examples/prepared/spins.dat" "$work/narrow/"
(cd "$work/full" && HOME="$work/full" "$quib" -f spins.dat 2 -jdx -fullshape > run.log 2>&1) ||
  { cat "$work/full/run.log"; exit 1; }
python3 "$check" "$work/full/quib.jdx" "$work/full/quib.dat" "^1H"
(cd "$work/narrow" && HOME="$work/narrow" "$quib" -f spins.dat 2 -mf 400 -lw 0.8 -jdx -nl 3 > run.log 2>&1) ||
  { cat "$work/narrow/run.log"; exit 1; }
python3 "$check" "$work/narrow/quib.jdx" "$work/full/quib.dat" "^1H"

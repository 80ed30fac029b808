#!/usr/bin/env bash
# quib.svg is well-formed XML (xmllint) and a real SVG renderer
# (rsvg-convert) draws it as a picture of the stated size that is not blank.
#
#   svg_render.sh <quib binary> <build directory> <source directory>
set -euo pipefail
quib="$1" build="$2" source="$3"
for tool in xmllint rsvg-convert python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/debian-packages installs it)"; exit 1; }
done

work="$(mktemp -d "$build/svg_render.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cp "$source/examples/prepared/.quibrc" "$source/examples/prepared/quib_pelk" \
   "$source/examples/prepared/spins.dat" "$work/"
(cd "$work" && HOME="$work" "$quib" -f spins.dat 2 -svg > run.log 2>&1) || { cat "$work/run.log"; exit 1; }
xmllint --noout "$work/quib.svg"
echo "ok   quib.svg is well-formed XML"
rsvg-convert -o "$work/quib.png" "$work/quib.svg"
python3 "$source/tests/output/png_not_blank.py" "$work/quib.png" 1200 500

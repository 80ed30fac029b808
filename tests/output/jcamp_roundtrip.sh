#!/usr/bin/env bash
# Reads quib.jdx back with a JCAMP-DX reader in wide use (the npm package
# jcampconverter, installed into the build tree on first use) and compares it
# with quib.dat of the same run: x range, point count, peak positions.
#
#   jcamp_roundtrip.sh <quib binary> <build directory> <source directory>
set -euo pipefail
quib="$1" build="$2" source="$3"
node_dir="$build/node"
# Other tests install into the same folder: one npm at a time, or a second
# install may rewrite the folder while the first one's package is read.
exec 9>"$build/node.lock"
flock 9
if [ ! -f "$node_dir/node_modules/jcampconverter/package.json" ]; then
  command -v npm >/dev/null || { echo "npm is missing (scripts/debian-packages installs it)"; exit 1; }
  mkdir -p "$node_dir"
  npm install --prefix "$node_dir" --no-audit --no-fund --silent jcampconverter@12.5.3
fi

work="$(mktemp -d "$build/jcamp_roundtrip.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cp "$source/examples/prepared/.quibrc" "$source/examples/prepared/quib_pelk" \
   "$source/examples/prepared/spins.dat" "$work/"
(cd "$work" && HOME="$work" "$quib" -f spins.dat 2 -jdx > run.log 2>&1) || { cat "$work/run.log"; exit 1; }
node "$source/tests/output/jcamp_check.mjs" "$work/quib.jdx" "$work/quib.dat" "$node_dir"

#!/usr/bin/env bash
# Real JCAMP-DX exports: installs the npm package jcamp-data-test (MIT; test
# files of JCAMP-DX readers) into the build tree on first use, runs the
# reading tests of test_real_jcamp on them, and quib-compare with a 13C
# measured file against a 1H candidate (it must stop naming both nuclei).
#
#   test_real_jcamp_files.sh <quib executable>
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
quib="${1:-}"
if [ ! -x "$quib" ]; then
  echo "skipped: no quib executable given (argument 1)"
  exit 77
fi
build="$(cd "$(dirname "$quib")" && pwd)"
quib="$build/$(basename "$quib")"
[ -x "$build/test_real_jcamp" ] || { echo "skipped: test_real_jcamp is not built"; exit 77; }
node_dir="$build/node"
data="$node_dir/node_modules/jcamp-data-test/data"
# Other tests install into the same folder: one npm at a time, or a second
# install may rewrite the folder while the first one's package is read.
exec 9>"$build/node.lock"
flock 9
if [ ! -f "$data/aspirin-1h.dx" ]; then
  command -v npm >/dev/null || { echo "npm is missing (scripts/debian-packages installs it)"; exit 1; }
  mkdir -p "$node_dir"
  npm install --prefix "$node_dir" --no-audit --no-fund --silent jcamp-data-test@0.2.1 || {
    echo "skipped: npm could not install jcamp-data-test"
    exit 77
  }
fi
QUIB_JCAMP_TEST_DATA="$data" "$build/test_real_jcamp" || exit 1

if [ -x "$build/quib-compare" ]; then
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/candidate"
  cp "$root/examples/compare/candidate-a/spins.dat" "$root/examples/prepared/.quibrc" "$work/candidate/"
  (cd "$work/candidate" && HOME="$work" "$quib" -f spins.dat 2 -mf 400 -lines > quib.log 2>&1) || {
    cat "$work/candidate/quib.log"
    exit 1
  }
  if (cd "$work" && HOME="$work" "$build/quib-compare" --exp "$data/Rutin_3080ug200uL_DMSOd6_13CNMR_400MHz_JDX.jdx" \
      --lw 1 candidate > compare.log 2>&1); then
    echo "FAILED: quib-compare compared a 13C spectrum with a 1H candidate"
    exit 1
  fi
  grep -q "is a 13C spectrum, the run in <candidate> computed 1H" "$work/compare.log" || {
    echo "FAILED: the stop does not name both nuclei:"
    cat "$work/compare.log"
    exit 1
  }
fi
echo "passed: the real JCAMP-DX files read, and 13C against 1H stops naming both"

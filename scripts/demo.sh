#!/usr/bin/env bash
# Installs what is missing, builds the Octave MEX files, and runs the weighted
# feature-selection demo on the handwritten digits in octave-cli.
# Usage: scripts/demo.sh [DIGIT]   (the digit whose images weigh 10; default 7)
# WEIGHTED_JOBS sets the number of build jobs (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh demo
jobs=${WEIGHTED_JOBS:-2}
# Every option the demo relies on is given here, so that whatever configured build/
# before (scripts/test-all.sh, a configure by hand) the demo gets the same Octave MEX
# files; the options it does not rely on (the tests, the benchmarks) are left as
# they are, so that the tests that scripts/test-all.sh configured stay registered.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWEIGHTED_OCTAVE=ON -DWEIGHTED_SANITIZE=OFF \
  -DWEIGHTED_FUZZ=OFF -DWEIGHTED_REQUIRE_TESTS=OFF >/dev/null
cmake --build build -j"$jobs" --target weightedOctaveMex
octave-cli --no-gui --norc examples/digits_demo.m build/octave "$@"

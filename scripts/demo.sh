#!/usr/bin/env bash
# Installs what is missing, builds the Octave MEX files, and runs the weighted
# feature-selection demo on the handwritten digits in octave-cli.
# Usage: scripts/demo.sh [DIGIT]   (the digit whose images weigh 10; default 7)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh demo
jobs="$(nproc)"
[ "$jobs" -gt 2 ] && jobs=2
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWEIGHTED_BENCHMARKS=OFF -DWEIGHTED_TESTS=OFF >/dev/null
cmake --build build -j"$jobs" --target weightedOctaveMex
octave-cli --no-gui --norc examples/digits_demo.m build/octave "$@"

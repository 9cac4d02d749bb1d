#!/usr/bin/env bash
# Installs what is missing, builds the Octave MEX files, and runs the weighted
# feature-selection demo on the handwritten digits in octave-cli.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh demo
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWEIGHTED_BENCHMARKS=OFF -DWEIGHTED_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)"
octave-cli --no-gui --norc examples/digits_demo.m build/octave

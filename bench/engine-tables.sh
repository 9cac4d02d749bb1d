#!/usr/bin/env bash
# Runs every engine table of the README, one after the other on one core, and prints
# them as Markdown. Usage: bench/engine-tables.sh [BUILD_DIR]   (default build)
set -euo pipefail
build="${1:-build}"
speed="$build/bench/weighted_engine_speed"
core="${BENCH_CORE:-0}"
run() { taskset -c "$core" "$speed" "$@"; }
run selection
WEIGHTS=ones run selection 20000 500 1
run selection 100000 2000 0
for criterion in CMIM JMI DISR; do
  run selection 100000 2000 1 "$criterion" | tail -n 1
done
WEIGHTS=ones run selection 100000 2000 1 CMIM | tail -n 1
run scores 20000 500
WEIGHTS=ones run scores 20000 500 | tail -n 3
run measures 10000000
run measures-sweep
run sweep
run tiny "$build"

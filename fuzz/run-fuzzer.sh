#!/usr/bin/env bash
# Runs a fuzz target for a bounded time, starting from the committed corpus and
# writing new inputs to a scratch folder. Usage: run-fuzzer.sh TARGET CORPUS SECONDS
set -euo pipefail
target=$1 corpus=$2 seconds=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$scratch/" "$scratch" "$corpus"

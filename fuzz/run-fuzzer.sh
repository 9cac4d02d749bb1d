#!/usr/bin/env bash
# Runs a fuzz target for a bounded time, starting from the committed corpus and
# writing new inputs to a scratch folder that is removed afterwards, so the corpus
# folder is only read. An input that fails is kept in ARTIFACTS (default: the
# current folder). Usage: run-fuzzer.sh TARGET CORPUS SECONDS [ARTIFACTS]
set -euo pipefail
target=$1 corpus=$2 seconds=$3 artifacts=${4:-.}
mkdir -p "$artifacts"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$target" -max_total_time="$seconds" -max_len=8192 -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "$scratch" "$corpus"

#!/usr/bin/env bash
# run_fuzzer.sh BINARY SEED_CORPUS WORK_DIR (-runs=N | -max_total_time=S)
# Runs one fuzz target over its seed corpus; new inputs and crash artifacts go to WORK_DIR,
# never into the repository's corpus.
set -euo pipefail
binary=$1 seeds=$2 work=$3 limit=$4
mkdir -p "$work/corpus"
exec "$binary" "$limit" -seed=1 -max_len=65536 -timeout=20 -rss_limit_mb=2048 \
  -artifact_prefix="$work/" -print_final_stats=1 "$work/corpus" "$seeds"

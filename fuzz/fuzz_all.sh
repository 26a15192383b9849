#!/usr/bin/env bash
# fuzz_all.sh BUILD_FUZZ_DIR CORPUS_DIR SECONDS TARGET... : each target for SECONDS (default 120).
set -uo pipefail
dir=$1 corpus=$2 seconds=${3:-120}; shift 3
[ -n "$seconds" ] || seconds=120
status=0
for t in "$@"; do
  echo "== fuzz_$t for ${seconds}s"
  bash "$(dirname "$0")/run_fuzzer.sh" "$dir/fuzz_$t" "$corpus/$t" "$dir/$t" \
    -max_total_time="$seconds" 2>&1 | grep -E '^(Done|stat::number_of_executed_units|==.*ERROR|SUMMARY)' || true
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
done
exit $status

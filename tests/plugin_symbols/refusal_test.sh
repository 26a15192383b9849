#!/usr/bin/env bash
# The plug-in symbol check passes plug-ins that keep to the boundary and refuses, naming the
# fault on standard error, one that exports an extra symbol and one that imports malloc.
# Usage: refusal_test.sh CHECK CLEAN EXTRA_EXPORT MALLOC PLUGIN
set -uo pipefail
check=$1 clean=$2 extra=$3 malloc=$4 plugin=$5
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail=0

# expect LIB STATUS LINE...: the check's exit status on LIB, and whole lines of what it wrote
# (standard output on success, standard error on a refusal).
expect() {
  local lib=$1 status=$2 shown got
  shift 2
  bash "$check" "$lib" >"$scratch/out" 2>"$scratch/err"
  got=$?
  if [ "$got" -ne "$status" ]; then
    echo "FAIL: $lib: exit status $got, expected $status"; cat "$scratch/out" "$scratch/err"
    fail=1
  fi
  shown="$scratch/out"
  [ "$status" -ne 0 ] && shown="$scratch/err"
  for line in "$@"; do
    if ! grep -qxF -- "$line" "$shown"; then
      echo "FAIL: $lib: no line '$line' in:"; cat "$shown"; fail=1
    fi
  done
}

expect "$clean" 0 "symbols of $clean are as the boundary requires"
expect "$plugin" 0 "symbols of $plugin are as the boundary requires"
expect "$extra" 1 "exports of $extra differ from the boundary (< missing, > extra):" \
  "> kaz_extra_symbol"
expect "$malloc" 1 "$malloc imports allocators behind the host's back:" malloc free
# A refusal says nothing on standard output, least of all that the symbols are fine.
for lib in "$extra" "$malloc"; do
  bash "$check" "$lib" 2>/dev/null | grep -q . && { echo "FAIL: $lib: wrote to standard output"; fail=1; }
done
exit $fail

#!/usr/bin/env bash
# Every object linked into each output names the metering pass among its inputs in the Ninja
# build, so that a rebuilt pass recompiles it.
#   pass_rebuilds_test.sh <ninja> <build dir> <pass file> <output>...
set -euo pipefail
ninja=$1 build=$(realpath "$2") pass=$(realpath "$3")
shift 3
outputs=()
for output in "$@"; do outputs+=("$(realpath -m --relative-to="$build" "$output")"); done
cd "$build"

# "<node> <input>" for each input of each node, as `ninja -t query` lists them; implicit inputs
# carry a leading "|".
inputs() {
  "$ninja" -t query "$@" | awk '
    /^[^ ]/ { node = substr($0, 1, length($0) - 1); listing = 0; next }
    /^  input:/ { listing = 1; next }
    /^  outputs:/ { listing = 0; next }
    listing { print node, $1, $2 }'
}

fail=0
for output in "${outputs[@]}"; do
  objects=$(inputs "$output" | awk '$2 ~ /\.o$/ { print $2 }')
  if [ -z "$objects" ]; then
    echo "$output: the build links no objects into it"
    fail=1
    continue
  fi
  # shellcheck disable=SC2086
  depending=$(inputs $objects | while read -r object mark file; do
    if [ "$mark" = "|" ] && [ "$(realpath -m "$file")" = "$pass" ]; then echo "$object"; fi
  done | sort -u)
  missing=$(comm -23 <(sort -u <<<"$objects") <(echo "$depending"))
  if [ -n "$missing" ]; then
    echo "$output: objects not rebuilt when the pass $pass changes:"
    echo "$missing"
    fail=1
  else
    echo "$output: all $(wc -w <<<"$objects") objects are rebuilt when the pass changes"
  fi
done
exit $fail

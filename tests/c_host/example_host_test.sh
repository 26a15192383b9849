#!/usr/bin/env bash
# Builds examples/c_host/host.c with exactly the command written at its top, in a folder laid
# out like the project's root, runs it against the plug-in, and requires what `kaz solve`
# reports for the same challenge (examples/challenge.json) and budget: the selection, the fuel
# left, the signature and the three memory counters.
#   example_host_test.sh <source dir> <kaz> <plug-in>
set -euo pipefail
source=$1 kaz=$2 plugin=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

command=$(sed -n 's/^ \*   \(cc .*\)$/\1/p' "$source/examples/c_host/host.c")
[ -n "$command" ] || { echo "host.c shows no cc command at its top"; exit 1; }
ln -s "$source/kaz-binary" "$source/examples" "$scratch/"
(cd "$scratch" && bash -c "$command") || { echo "failed: $command"; exit 1; }

actual=$("$scratch/host" "$plugin")
budget=$(sed -n 's/^fuel budget: //p' <<<"$actual")
[ -n "$budget" ] || { echo "the host printed no budget:"; echo "$actual"; exit 1; }
expected=$("$kaz" solve --challenge "$source/examples/challenge.json" --plugin "$plugin" \
                  --fuel "$budget" | python3 -c '
import json, sys
r = json.load(sys.stdin)
budget = int(sys.argv[1])
assert r["status"] == "solved", r
print("selection:", *r["items"])
print("fuel budget:", budget)
print("__fuel_remaining:", budget - r["fuel_consumed"])
print("__runtime_signature:", r["runtime_signature"])
print("__curr_memory_usage:", r["memory"]["current"])
print("__max_memory_usage:", r["memory"]["max"])
print("__total_memory_usage:", r["memory"]["total"])' "$budget")
if [ "$actual" != "$expected" ]; then
  echo "the example host printed (<) where kaz solve reports (>):"
  diff <(echo "$actual") <(echo "$expected") || true
  exit 1
fi
# The best selection of this challenge, worked out by hand: items 2 and 3, value 105.
grep -Eqx 'selection: (2 3|3 2)' <<<"$actual" || { echo "not the best selection:"; echo "$actual"; exit 1; }
echo "$command: builds; its host reports as kaz solve does"

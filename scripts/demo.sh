#!/usr/bin/env bash
# Generates a 200-item challenge, solves it with the plug-in the build made, and checks the
# reported selection with the evaluator. Usage: scripts/demo.sh <build dir>
set -euo pipefail
build=${1:?usage: scripts/demo.sh <build dir>}
kaz="$build/bin/kaz"
[ -x "$kaz" ] || { echo "demo: $kaz not found; build first (make build)" >&2; exit 1; }

seed=6b617a2064656d6f2073656564202d20616e7920363420686578206469676974
track="num_items=200,density=25"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== kaz generate --seed $seed --track $track"
"$kaz" generate --seed "$seed" --track "$track" -o "$work/challenge.json"
echo "   wrote a challenge of $(wc -c <"$work/challenge.json") bytes"

echo "== kaz solve --challenge challenge.json"
"$kaz" solve --challenge "$work/challenge.json" | tee "$work/result.json"

status=$(grep -o '"status":"[a-z_]*"' "$work/result.json" | cut -d'"' -f4)
if [ "$status" != solved ]; then
  echo "demo: the solve ended with status '$status'" >&2
  exit 1
fi
solution=$(grep -o '"solution":"[^"]*"' "$work/result.json" | cut -d'"' -f4)

echo "== kaz evaluate --challenge challenge.json --solution <the reported solution>"
"$kaz" evaluate --challenge "$work/challenge.json" --solution "$solution"

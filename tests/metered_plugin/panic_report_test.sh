#!/usr/bin/env bash
# A panic inside the plug-in reports on standard error the thread, the source position named
# relative to the project (not the folder it was built in) and the message.
#   panic_report_test.sh <kaz> <plug-in>
set -euo pipefail
kaz=$1 plugin=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# A hyperparameter text that is not an object makes the plug-in's reader panic.
"$kaz" solve --plugin "$plugin" --seed "$(printf '%064x' 7)" --track num_items=20,density=25 \
       --hyperparameters '[1]' >"$scratch/out" 2>"$scratch/err"
grep -q '"error":"Panic occurred calling solve_challenge"' "$scratch/out" ||
  { echo "the solve did not end in the guard's error:"; cat "$scratch/out"; exit 1; }
report=$(cat "$scratch/err")
position="kaz-binary/src/hyperparameters.cpp:[0-9]+"
message="invalid hyperparameters: invalid type: sequence, expected a map at offset 1"
if ! [[ $report =~ ^"thread '<unnamed>' panicked at "$position:$'\n'"$message"$ ]]; then
  echo "standard error is not the panic report expected:"; echo "$report"; exit 1
fi
echo "the panic report names kaz-binary/src/hyperparameters.cpp"

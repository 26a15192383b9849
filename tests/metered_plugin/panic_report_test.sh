#!/usr/bin/env bash
# A panic inside the plug-in reports on standard error the thread, the source position named
# relative to the project (not the folder it was built in) and the message.
#   panic_report_test.sh <kaz> <plug-in>
set -euo pipefail
kaz=$1 plugin=$2

# A hyperparameter text that is not an object makes the plug-in's reader panic; kaz reports
# the guard's error and what the plug-in wrote to standard error.
result=$("$kaz" solve --plugin "$plugin" --seed "$(printf '%064x' 7)" \
                --track num_items=20,density=25 --hyperparameters '[1]' || true)
report=$(python3 -c '
import json, sys
r = json.loads(sys.argv[1])
assert r["error"] == "Panic occurred calling solve_challenge", r["error"]
print(r["plugin_stderr"]["text"], end="")' "$result") ||
  { echo "kaz solve did not report the guard's error and the plug-in's standard error:"
    echo "$result"; exit 1; }
position="kaz-binary/src/hyperparameters.cpp:[0-9]+"
message="invalid hyperparameters: invalid type: sequence, expected a map at offset 1"
if ! [[ $report =~ ^"thread '<unnamed>' panicked at "$position:$'\n'"$message"$ ]]; then
  echo "the plug-in's standard error is not the panic report expected:"; echo "$report"; exit 1
fi
echo "the panic report names kaz-binary/src/hyperparameters.cpp"

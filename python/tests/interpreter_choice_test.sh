#!/usr/bin/env bash
# The interpreter the build picks: one named is taken when it imports NumPy and has Python's
# headers, and refused with what to do when not; by default the first python3 on PATH that
# has them, passing over those that do not, else /usr/bin/python3.
#   interpreter_choice_test.sh <cmake> <KazPython.cmake>
set -euo pipefail
cmake=$1 script=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Stand-ins that answer the probe as an interpreter without (lacking) or with (usable) them.
mkdir -p "$scratch"/{lacking,usable,other}
printf '#!/bin/sh\nexit 1\n' >"$scratch/lacking/python3"
printf '#!/bin/sh\nexit 0\n' >"$scratch/usable/python3"
printf '#!/bin/sh\nexit 0\n' >"$scratch/other/python3"
chmod +x "$scratch"/*/python3

failures=0
while read -r given path expected; do
  [ "$given" = - ] && given=
  status=0
  chosen=$(PATH=$path "$cmake" -DKAZ_PYTHON="${given//@/$scratch}" -P "$script" 2>&1) || status=$?
  expected=${expected//@/$scratch}
  # A refusal is a failed run that says what is wrong and what to do.
  if [[ "$expected" = refused:* ]]; then
    [ "$status" -ne 0 ] && [[ "$chosen" = *"${expected#refused: }"* ]] && continue
  elif [ "$status" -eq 0 ] && [ "$chosen" = "$expected" ]; then
    continue
  fi
  echo "given '$given', PATH=$path: said $chosen, expected $expected"
  failures=$((failures + 1))
done <<CASES
- $scratch/lacking:$scratch/usable:$scratch/other @/usable/python3
- $scratch/lacking /usr/bin/python3
- /nonexistent /usr/bin/python3
@/other/python3 $scratch/usable @/other/python3
@/lacking/python3 $scratch/usable refused: @/lacking/python3 cannot import NumPy
/nonexistent/python3 $scratch/usable refused: name another with make PYTHON=/path/to/python3
CASES
[ "$failures" -eq 0 ] && echo "every case gave the interpreter expected"

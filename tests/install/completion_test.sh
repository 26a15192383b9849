#!/usr/bin/env bash
# The bash completion the build writes from kaz's --help texts, asked as bash asks it: the
# words typed so far, the last one being completed.
#   completion_test.sh <completion file> <kaz>
set -euo pipefail
completion=$1 kaz=$2
subcommands=$("$kaz" --help | awk '/^Subcommands:/ { on = 1; next } on && /^$/ { exit }
                                   on { print $1 }')
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
mkdir runs instances
touch runs.jsonl rules.csv
# shellcheck source=/dev/null
source "$completion"

complete_words() {  # <command line, completed at its end>
  read -r -a COMP_WORDS <<<"$1"
  [[ $1 == *' ' ]] && COMP_WORDS+=('')
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _kaz 2>/dev/null
  printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd' '
}

failures=0
while IFS='|' read -r line expected; do
  got=$(complete_words "$line")
  if [ "$got" != "$expected" ]; then
    echo "'$line': offered '$got', expected '$expected'"
    failures=$((failures + 1))
  fi
done <<CASES
kaz |$(printf '%s\n' --help --version -h $subcommands | sort | paste -sd' ')
kaz so|solve
kaz --version so|solve
kaz solve --fo|--format
kaz solve --format |detect json qkp
kaz solve --format q|qkp
kaz solve --challenge r|rules.csv runs runs.jsonl
kaz solve --seed |
kaz bench --instances |instances runs
kaz bench --res|--resume
kaz bench -o r|rules.csv runs runs.jsonl
kaz generate --track t --o|--output
kaz report r|rules.csv runs runs.jsonl
kaz report --o|--output
kaz verify runs.jsonl --j|--jobs
kaz evaluate --items |
kaz nosuch |
CASES
[ "$failures" -eq 0 ] && echo "every command line was completed as expected"

#!/usr/bin/env bash
# Writes the kaz tool's manual pages, made by help2man from its --help texts, and its bash
# completion, read from the same texts:
#   <out>/man1/kaz.1.gz, <out>/man1/kaz-<subcommand>.1.gz     <out>/bash-completion/kaz
#   tool_docs.sh <kaz> <help2man> <kaz.h2m> <out>
# Where the texts show this build (its plug-in's path, its machine's CPU count as the default
# of --jobs), they are written as they hold for any installed kaz.
set -euo pipefail
kaz=$(realpath "$1") help2man=$2 include=$3 out=$4
lib=$(dirname "$(dirname "$kaz")")/lib
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
rm -rf "$out/man1" "$out/bash-completion"
mkdir -p "$out/man1" "$out/bash-completion"

# `kaz [subcommand] --help` as the installed tool's text, named kaz in its usage line.
help_text() {
  (exec -a kaz "$kaz" "$@" --help) |
    sed -e "s|$lib/|<prefix>/lib/|g" -e 's/\(--jobs J=\)[0-9]*/\1<CPUs>/'
}

# name<TAB>description of each subcommand, from the top-level help's table.
subcommands() {
  help_text | awk '/^Subcommands:/ { listed = 1; next }
                   listed && /^$/ { exit }
                   listed { name = $1; sub(/^ *[^ ]+ +/, ""); print name "\t" $0 }'
}

# A man page by help2man, whose program prints the text: a page of the installed tool.
man_page() {  # <page name> <description> <kaz arguments...>
  local name=$1 description=$2
  shift 2
  help_text "$@" | tail -n +2 >"$scratch/$name.txt"  # its first line is the page's NAME
  printf '#!/bin/sh\nexec cat %q\n' "$scratch/$name.txt" >"$scratch/$name"
  chmod +x "$scratch/$name"
  "$help2man" --no-info --version-string="$version" --name="$description" \
              --include="$scratch/include.h2m" --output="$scratch/$name.1" "$scratch/$name"
  gzip -9n <"$scratch/$name.1" >"$out/man1/$name.1.gz"
}

version=$("$kaz" --version | awk 'NR == 1 { print $2 }')
[ -n "$version" ] || { echo "tool_docs.sh: $kaz --version names no version" >&2; exit 1; }
{
  cat "$include"
  printf '[SEE ALSO]\n'
  { echo kaz; subcommands | cut -f1 | sed 's/^/kaz-/'; } |
    sed 's/$/(1)/' | paste -sd, | sed 's/,/, /g'
} >"$scratch/include.h2m"
man_page kaz "$(help_text | head -n 1 | sed 's/^kaz: //')"
while IFS=$'\t' read -r name description; do
  man_page "kaz-$name" "$description" "$name"
done < <(subcommands)

# The completion: per subcommand, what follows each of its options (a file, a folder, one of
# the names it lists, any text, or nothing) and whether it takes files besides.
completion_case() {  # <subcommand>
  local sub=$1
  help_text "$sub" | awk -v sub_name="$sub" '
    /^Positionals:/ { section = "positionals"; next }
    /^Options:/ { section = "options"; next }
    /^$/ { section = "" }
    section == "positionals" && $2 == "TEXT" && $1 == "FILE" { files = 1 }
    section == "options" && /^  -/ {
      usage = $0; sub(/^ +/, "", usage); sub(/  .*/, "", usage)
      split(usage, words, " ")
      names = words[1]; gsub(",", " ", names)
      value = words[2]; sub(/=.*/, "", value)
      if (value ~ /^(Needs|Excludes|REQUIRED):?$/) value = ""
      all = all " " names
      n = split(names, each, " "); pattern = each[1]; for (i = 2; i <= n; i++) pattern = pattern "|" each[i]
      if (value == "FILE" || value == "CSV") files_after = files_after "|" pattern
      else if (value == "DIR") dirs_after = dirs_after "|" pattern
      else if (value ~ /\|/) { gsub(/\|/, " ", value); choices[pattern] = value }
      else if (value != "") text_after = text_after "|" pattern
    }
    END {
      printf "        %s)\n            case $prev in\n", sub_name
      if (files_after != "") printf "                %s) _kaz_files; return ;;\n", substr(files_after, 2)
      if (dirs_after != "") printf "                %s) _kaz_files -d; return ;;\n", substr(dirs_after, 2)
      for (p in choices) printf "                %s) _kaz_words \"%s\"; return ;;\n", p, choices[p]
      if (text_after != "") printf "                %s) return ;;\n", substr(text_after, 2)
      printf "            esac\n            options=\"%s\" files=%d ;;\n", substr(all, 2), files
    }'
}

{
  cat <<'EOF'
# bash completion for kaz: subcommands, their options, and the files, folders or names that
# follow them. Written by the build from kaz's --help texts.
_kaz_words() { mapfile -t COMPREPLY < <(compgen -W "$1" -- "$cur"); }
_kaz_files() {  # [-d for folders only]
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen "${1:--f}" -- "$cur")
}
_kaz() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]} sub= i
    local options files=0
    for ((i = 1; i < COMP_CWORD; i++)); do
        [[ ${COMP_WORDS[i]} == -* ]] || { sub=${COMP_WORDS[i]}; break; }
    done
    COMPREPLY=()
    case $sub in
EOF
  printf "        '') _kaz_words \"%s\"; return ;;\n" \
         "$(subcommands | cut -f1 | tr '\n' ' ')-h --help --version"
  while IFS=$'\t' read -r name _; do completion_case "$name"; done < <(subcommands)
  cat <<'EOF'
        *) return ;;
    esac
    if [[ $files == 1 && $cur != -* ]]; then
        _kaz_files
    else
        _kaz_words "$options"
    fi
}
complete -F _kaz kaz
EOF
} >"$out/bash-completion/kaz"
bash -n "$out/bash-completion/kaz"

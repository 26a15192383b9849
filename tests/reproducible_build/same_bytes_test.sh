#!/usr/bin/env bash
# Copies the source tree to two folders of different depth, builds the metered native plug-in
# and the example plug-in in each (one build folder inside its copy, one beside it), and
# requires the same bytes from both and no name of either folder inside them.
#   same_bytes_test.sh <source dir> <c compiler> <c++ compiler> <build type> <sanitize ON|OFF>
set -euo pipefail
source=$1 cc=$2 cxx=$3 build_type=$4 sanitize=$5
plugins=(lib/libkaz_native_knapsack.so lib/libkaz_greedy_plugin.so)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

copy_sources() {  # <destination>: the tree without .git and without build folders
  mkdir -p "$1"
  local entry
  for entry in "$source"/* "$source"/.[!.]*; do
    [ -e "$entry" ] || continue
    case $(basename "$entry") in .git) continue ;; esac
    [ -f "$entry/CMakeCache.txt" ] && continue
    cp -a "$entry" "$1/"
  done
}

build() {  # <source copy> <build folder>: only the plug-ins and the pass they need
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" -DCMAKE_C_COMPILER="$cc" \
        -DCMAKE_CXX_COMPILER="$cxx" -DKAZ_SANITIZE="$sanitize" >"$2.log" 2>&1 &&
    cmake --build "$2" -j 2 --target kaz_native_knapsack kaz_greedy_plugin >>"$2.log" 2>&1
}

first=$scratch/a/kaz
second=$scratch/a-longer-folder/and/deeper/kaz
builds=("$first/build" "$scratch/a-longer-folder/build")
copy_sources "$first"
copy_sources "$second"
build "$first" "${builds[0]}" & pids=($!)
build "$second" "${builds[1]}" & pids+=($!)
for i in 0 1; do
  wait "${pids[i]}" || { echo "building in ${builds[i]} failed:"; tail -30 "${builds[i]}.log"; exit 1; }
done

fail=0
for plugin in "${plugins[@]}"; do
  one=${builds[0]}/$plugin other=${builds[1]}/$plugin
  if ! cmp -s "$one" "$other"; then
    echo "$(basename "$plugin") differs between the two folders in $(cmp -l "$one" "$other" | wc -l) bytes"
    fail=1
  fi
  for built in "$one" "$other"; do
    leaks=$(strings -a "$built" | grep -F "$scratch" | head -5 || true)
    [ -z "$leaks" ] || { echo "$built names its build machine's folders:"; echo "$leaks"; fail=1; }
  done
done
[ $fail -eq 0 ] && echo "the plug-ins are the same bytes in both folders: $(cd "${builds[0]}" && sha256sum "${plugins[@]}" | tr '\n' ' ')"
exit $fail

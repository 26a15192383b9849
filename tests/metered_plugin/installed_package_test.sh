#!/usr/bin/env bash
# Installs the built project into a scratch prefix, builds the example plug-in as a project of
# its own against it through find_package(kaz), and runs it with the installed kaz tool. The
# result, metering included, must equal that of the same example built inside the project.
#   installed_package_test.sh <build dir> <example dir> <c++ compiler> <build type> <in-tree plug-in>
set -euo pipefail
build=$1 example=$2 compiler=$3 build_type=$4 in_tree_plugin=$5
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
kaz=$prefix/bin/kaz
seed=$(printf '%064x' 91)
track=num_items=80,density=25

configure() {  # <build dir> <compiler>
  cmake -S "$example" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" \
        -DCMAKE_CXX_COMPILER="$2" -DCMAKE_PREFIX_PATH="$prefix"
}
configure "$scratch/example" "$compiler" >/dev/null
cmake --build "$scratch/example" >/dev/null
plugin=$(find "$scratch/example" -name 'libkaz_greedy_plugin.so' -print -quit)
[ -n "$plugin" ] || { echo "the example build made no libkaz_greedy_plugin.so"; exit 1; }
# A reinstalled pass recompiles all of it, its copy of the runtime included.
ninja=$(sed -n 's/^CMAKE_MAKE_PROGRAM:[A-Z]*=//p' "$scratch/example/CMakeCache.txt")
bash "$(dirname "$0")/../kaz_meter/pass_rebuilds_test.sh" "$ninja" "$scratch/example" \
     "$prefix/lib/kaz/libkaz_meter.so" "$plugin"

report() { "$kaz" solve --plugin "$1" --seed "$seed" --track "$track" | sed 's/,"plugin":.*//'; }
outside=$(report "$plugin")
inside=$(report "$in_tree_plugin")
grep -q '"status":"solved"' <<<"$outside" || { echo "not solved: $outside"; exit 1; }
if [ "$outside" != "$inside" ]; then
  echo "built outside the project: $outside"
  echo "built inside the project:  $inside"
  exit 1
fi

# The installed tool finds the installed native plug-in by default.
grep -q '"status":"solved"' <<<"$("$kaz" solve --seed "$seed" --track "$track")" ||
  { echo "the installed kaz does not solve with its default plug-in"; exit 1; }

# Another compiler cannot load the pass: configuring must stop and say what to do.
if command -v g++ >/dev/null; then
  if out=$(configure "$scratch/gcc" g++ 2>&1); then
    echo "configuring with g++ succeeded"; exit 1
  fi
  grep -q 'needs clang 14' <<<"$out" && grep -q 'CMAKE_CXX_COMPILER=clang++-14' <<<"$out" ||
    { echo "configuring with g++ failed without saying why:"; echo "$out"; exit 1; }
fi
echo "the installed package builds a metered plug-in equal to the in-tree one: $outside"

#!/usr/bin/env bash
# scripts/build_plugin.sh turns one source file into a metered plug-in that kaz runs: the
# greedy example under a name of its own selects what the example built in the project does.
#   build_plugin_test.sh <source dir> <build dir> <in-tree greedy plug-in>
set -euo pipefail
source_dir=$1 build=$2 greedy=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch" "$build/plugins/my_test_solver" "$build/plugins/libmy_test_solver.so"' EXIT
cp "$source_dir/examples/greedy_plugin/greedy.cpp" "$scratch/my_test_solver.cpp"

plugin=$(bash "$source_dir/scripts/build_plugin.sh" "$scratch/my_test_solver.cpp" "$build")
[ "$plugin" = "$(realpath "$build")/plugins/libmy_test_solver.so" ] ||
  { echo "unexpected plug-in path: $plugin"; exit 1; }

seed=$(printf '%064x' 5)
selection() {  # status, items and value of a solve
  "$build/bin/kaz" solve --plugin "$1" --seed "$seed" --track num_items=60,density=25 |
    grep -o '"status":"[a-z_]*","items":\[[0-9,]*\],"solution":"[^"]*","value":[0-9]*'
}
mine=$(selection "$plugin")
theirs=$(selection "$greedy")
[ "$mine" = "$theirs" ] || { echo "built by the script: $mine"; echo "in the project: $theirs"; exit 1; }

# A source whose name cannot name a plug-in is refused with a reason.
cp "$scratch/my_test_solver.cpp" "$scratch/my-solver.cpp"
if out=$(bash "$source_dir/scripts/build_plugin.sh" "$scratch/my-solver.cpp" "$build" 2>&1); then
  echo "a source named my-solver.cpp was built: $out"; exit 1
fi
grep -q "cannot name a plug-in" <<<"$out" || { echo "unexpected refusal: $out"; exit 1; }
echo "build_plugin.sh: the plug-in selects what the example does"

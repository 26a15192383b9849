#!/usr/bin/env bash
# scripts/build_plugin.sh turns one source file into a metered plug-in that kaz runs: the
# greedy example under a name of its own selects what the example built in the project does.
#   build_plugin_test.sh <source dir> <build dir> <in-tree greedy plug-in>
set -euo pipefail
source_dir=$1 build=$2 greedy=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch" "$build"/plugins/{,lib}my_test_{solver,vector,typo}{,.so}' EXIT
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
# A source the build refuses: exit status 1, the compiler's or the symbol check's own words
# on standard error, and no plug-in path on standard output.
refused() {  # source name, what stderr must say
  local out err status=0
  out=$(bash "$source_dir/scripts/build_plugin.sh" "$scratch/$1.cpp" "$build" 2>"$scratch/err") ||
    status=$?
  err=$(<"$scratch/err")
  [ $status -eq 1 ] && [ -z "$out" ] && grep -qF "$2" <<<"$err" ||
    { echo "$1: exit $status, stdout '$out', stderr:"; echo "$err"; exit 1; }
}
cat >"$scratch/my_test_vector.cpp" <<'CPP'
#include <cstdint>
#include <vector>

#include "kaz_plugin.h"

extern "C" KAZ_PLUGIN_EXPORT KazError* entry_point(const KazChallenge* challenge,
                                                   const KazSaveSolution* save,
                                                   KazOwnedText*) noexcept {
    std::vector<std::uint64_t> items;
    for (std::uint64_t i = 0; i < challenge->num_items; ++i) items.push_back(i);
    KazSolution solution{items.data(), items.size()};
    return save->call(save->context, &solution);
}
extern "C" KAZ_PLUGIN_EXPORT void help() noexcept {}
CPP
refused my_test_vector "imports allocators behind the host's back:"
printf 'int typo = ;\n' >"$scratch/my_test_typo.cpp"
refused my_test_typo "my_test_typo.cpp:1:12: error: expected expression"
echo "build_plugin.sh: the plug-in selects what the example does; refusals are told"

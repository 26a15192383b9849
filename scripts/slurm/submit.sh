#!/bin/bash
# Submits a kaz bench run as a Slurm job array of N shards, and its merge step, which waits for
# every task however it ends. sbatch options for the tasks come before --, the bench's options
# after it:
#
#   scripts/slurm/submit.sh 10 --cpus-per-task=16 --time=02:00:00 -- \
#     --track num_items=200,density=25 --seeds 100000
#
# KAZ, KAZ_RESULTS and KAZ_VERIFY are passed on to both steps (see bench-array.sh and
# merge.sh). Prints the two job ids.
set -euo pipefail

usage() {
  echo "usage: submit.sh N [SBATCH-OPTION...] -- KAZ-BENCH-OPTION... (N shards, at least 1)" >&2
  exit 2
}
[ $# -ge 1 ] && [[ $1 =~ ^[1-9][0-9]*$ ]] || usage
shards=$1
shift
options=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  options+=("$1")
  shift
done
[ $# -ge 2 ] || usage
shift
here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
array=$(KAZ_SHARDS=$shards sbatch --parsable --array=0-$((shards - 1)) "${options[@]}" \
  "$here/bench-array.sh" "$@")
array=${array%%;*}
merge=$(sbatch --parsable --dependency=afterany:"$array" "$here/merge.sh")
echo "array ${array} merge ${merge%%;*}"

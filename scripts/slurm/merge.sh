#!/bin/bash
# The merge step of scripts/slurm/bench-array.sh: puts every shard's file of $KAZ_RESULTS
# together into $KAZ_RESULTS/bench.jsonl, with the summary in $KAZ_RESULTS/summary.json, and
# checks the merged lines with kaz verify. Run after the array (submit.sh makes it wait):
#
#   sbatch --dependency=afterany:JOBID scripts/slurm/merge.sh
#
# It exits 1, naming by shard the indices without a line, while a task is unfinished: submit
# that task again (KAZ_SHARDS=N sbatch --array=I scripts/slurm/bench-array.sh ...), which
# finishes only what its file lacks, then this again.
#
# Settings, from the environment: KAZ (default kaz on PATH), KAZ_RESULTS (default results),
# KAZ_VERIFY (0 leaves out the verify).
#SBATCH --job-name=kaz-merge
#SBATCH --cpus-per-task=4
#SBATCH --output=kaz-merge.%j.log
set -euo pipefail

kaz=${KAZ:-kaz}
results=${KAZ_RESULTS:-results}
shopt -s nullglob
shards=("$results"/bench.[0-9]*.jsonl)
if [ ${#shards[@]} -eq 0 ]; then
  echo "merge.sh: no shard files ($results/bench.I.jsonl) to merge" >&2
  exit 2
fi
"$kaz" merge "${shards[@]}" --out "$results/bench.jsonl" --overwrite \
  --summary-json "$results/summary.json"
if [ "${KAZ_VERIFY:-1}" != 0 ]; then
  exec "$kaz" verify "$results/bench.jsonl" --jobs "${SLURM_CPUS_PER_TASK:-1}"
fi

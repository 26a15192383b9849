#!/bin/bash
# Checks the merged lines of a run with kaz verify, a share of them per task of a job array:
# task I of N verifies the lines whose index modulo N is I (kaz verify --shard I/N).
#
#   sbatch --array=0-9 scripts/slurm/verify-array.sh
#
# A task exits 0 when its lines agree, 1 when any differs or could not be run again (each
# such line is in its log). For a large run, submit this instead of the verify of merge.sh
# (KAZ_VERIFY=0 leaves that out).
#
# Settings, from the environment: KAZ (default kaz on PATH), KAZ_RESULTS (the folder of
# bench.jsonl, default results), KAZ_SHARDS (default SLURM_ARRAY_TASK_COUNT).
#SBATCH --job-name=kaz-verify
#SBATCH --cpus-per-task=4
#SBATCH --time=01:00:00
#SBATCH --output=kaz-verify.%A_%a.log
set -euo pipefail

if [ -z "${SLURM_ARRAY_TASK_ID:-}" ]; then
  echo "verify-array.sh: not a task of a job array; submit it with sbatch --array=0-N" >&2
  exit 2
fi
kaz=${KAZ:-kaz}
results=${KAZ_RESULTS:-results}
shards=${KAZ_SHARDS:-${SLURM_ARRAY_TASK_COUNT:?}}
exec "$kaz" verify "$results/bench.jsonl" --shard "$SLURM_ARRAY_TASK_ID/$shards" \
  --jobs "${SLURM_CPUS_PER_TASK:-1}"

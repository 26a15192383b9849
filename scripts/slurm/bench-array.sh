#!/bin/bash
# One shard of a kaz bench run per task of a Slurm job array. The bench's own options (the
# instances, budget, plug-ins) follow the script on the sbatch line:
#
#   sbatch --array=0-9 scripts/slurm/bench-array.sh --track num_items=200,density=25 --seeds 100000
#
# Task I of an array of N writes shard I/N to $KAZ_RESULTS/bench.I.jsonl with --resume, so a
# task that is requeued, restarted or submitted again finishes only the lines its file lacks.
# Resubmitting some tasks alone (sbatch --array=3 ...) needs KAZ_SHARDS=N, the shard count of
# the whole array. --jobs is the CPUs Slurm gives the task. kaz is exec'd, so the SIGTERM that
# --signal sends before the time limit reaches it: it stops, keeps every finished line and
# exits with 130. Then scripts/slurm/merge.sh puts the shards together.
#
# Settings, from the environment: KAZ (the kaz program, default kaz on PATH), KAZ_RESULTS (the
# output folder, default results), KAZ_SHARDS (default SLURM_ARRAY_TASK_COUNT).
#SBATCH --job-name=kaz-bench
#SBATCH --cpus-per-task=4
#SBATCH --time=01:00:00
#SBATCH --signal=B:TERM@120
#SBATCH --requeue
#SBATCH --output=kaz-bench.%A_%a.log
set -euo pipefail

if [ -z "${SLURM_ARRAY_TASK_ID:-}" ]; then
  echo "bench-array.sh: not a task of a job array; submit it with sbatch --array=0-N" >&2
  exit 2
fi
kaz=${KAZ:-kaz}
results=${KAZ_RESULTS:-results}
shards=${KAZ_SHARDS:-${SLURM_ARRAY_TASK_COUNT:?}}
mkdir -p -- "$results"
exec "$kaz" bench "$@" --shard "$SLURM_ARRAY_TASK_ID/$shards" --jobs "${SLURM_CPUS_PER_TASK:-1}" \
  --out "$results/bench.$SLURM_ARRAY_TASK_ID.jsonl" --resume

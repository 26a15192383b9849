#!/usr/bin/env bash
# One plug-in binary gives the same result on every x86-64 processor: selection, value, fuel,
# signature and memory. Each solve runs natively and under qemu's user-mode emulation of the
# x86-64 baseline (qemu64: SSE2, no AVX) and of its richest processor (max: AVX2 and more).
# The unmetered plug-in chooses its ChaCha refill by the processor, so its results agreeing
# shows that every refill path draws the same stream. A metered plug-in must not look at the
# processor at all: it holds no cpuid or xgetbv, no AVX instruction and no import that asks.
#   processor_independence_test.sh <kaz> metered|unmetered <plug-in>
set -euo pipefail
kaz=$1 mode=$2 plugin=$3
processors=(qemu64 max)
command -v qemu-x86_64 >/dev/null ||
  { echo "qemu-x86_64 not found: install qemu-user (scripts/setup.sh does)"; exit 1; }

fail=0
if [ "$mode" = metered ]; then
  probes=$(objdump -d --no-show-raw-insn "$plugin" |
           grep -E '^ +[0-9a-f]+:'$'\t''(cpuid|xgetbv|v[a-z0-9]+ )' | head -5 || true)
  if [ -n "$probes" ]; then
    echo "$plugin asks the processor or runs AVX instructions, e.g.:"; echo "$probes"; fail=1
  fi
  asks=$(nm -D --undefined-only "$plugin" | awk '{print $2}' |
         grep -E '^(__cpu_indicator_init|__cpu_model|__cpu_features2|__x86_get_cpu_features|getauxval)(@|$)' || true)
  if [ -n "$asks" ]; then
    echo "$plugin imports what tells it the processor:"; echo "$asks"; fail=1
  fi
fi

# Unconfined: qemu's user-mode emulation has no seccomp, which the sandbox needs, and the
# results do not depend on it.
solve() {  # <runner...>: one result line per instance
  local seed
  for seed in 01 a7; do
    "$@" "$kaz" solve --no-sandbox --plugin "$plugin" \
         --seed "$(printf "%064s" "$seed" | tr ' ' 0)" --track num_items=150,density=25
    echo
  done
}
native=$(solve env)
grep -q '"status":"solved"' <<<"$native" || { echo "not solved natively: $native"; exit 1; }
for cpu in "${processors[@]}"; do
  emulated=$(solve qemu-x86_64 -cpu "$cpu")
  if [ "$emulated" != "$native" ]; then
    echo "on a $cpu processor the $mode plug-in gives"; echo "$emulated"
    echo "but natively"; echo "$native"
    fail=1
  fi
done
[ $fail -eq 0 ] && echo "the $mode plug-in gives the same results natively and on ${processors[*]}"
exit $fail

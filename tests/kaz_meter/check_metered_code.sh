#!/usr/bin/env bash
# Checks the machine code of a built plug-in.
#   check_metered_code.sh metered <lib>:   every function that can return commits (calls or
#     jumps to __commit_tls), apart from the two metering routines and the start-up glue; and
#     the thread-locals use the initial-exec model (no __tls_get_addr).
#   check_metered_code.sh unmetered <lib>: nothing calls __commit_tls.
set -euo pipefail
mode=$1
lib=$2

# One line per function: "<returns 0|1> <commits 0|1> <name>".
functions=$(objdump -d --no-show-raw-insn "$lib" | awk '
  function flush() { if (name != "") print returns, commits, name }
  /^[0-9a-f]+ <.*>:$/ { flush(); name = substr($2, 2, length($2) - 3); returns = 0; commits = 0; next }
  /\tret/ { returns = 1 }
  /\t(call|jmp) +[0-9a-f]+ <__commit_tls>/ { commits = 1 }
  END { flush() }')

case $mode in
metered)
  glue='^(_init|_fini|deregister_tm_clones|register_tm_clones|__do_global_dtors_aux|frame_dummy|__check_fuel|__commit_tls|.*@plt.*)$'
  missing=$(awk '$1 == 1 && $2 == 0 { print $3 }' <<<"$functions" | grep -Ev "$glue" || true)
  if [ -n "$missing" ]; then
    echo "functions of $lib that return without committing:"
    c++filt <<<"$missing"
    exit 1
  fi
  if nm -D --undefined-only "$lib" | grep -q '__tls_get_addr'; then
    echo "$lib reaches its thread-locals through __tls_get_addr, not initial-exec"
    exit 1
  fi
  echo "every returning function of $lib commits"
  ;;
unmetered)
  callers=$(awk '$2 == 1 { print $3 }' <<<"$functions")
  if [ -n "$callers" ]; then
    echo "unmetered $lib commits in:"
    c++filt <<<"$callers"
    exit 1
  fi
  echo "$lib carries no metering"
  ;;
*)
  echo "usage: $0 metered|unmetered <lib>" >&2
  exit 2
  ;;
esac

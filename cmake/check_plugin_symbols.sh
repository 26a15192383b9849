#!/usr/bin/env bash
# Checks a built plug-in's dynamic symbol table: it exports exactly the two functions and the
# five metering globals, imports the five host allocator functions, and imports no other
# allocator (operator new/delete, malloc and friends).
# A refusal goes to standard error and ends with exit status 1.
set -euo pipefail
lib=$1
fail=0
exports=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
expected=$(printf '%s\n' entry_point help __fuel_remaining __runtime_signature \
  __curr_memory_usage __max_memory_usage __total_memory_usage | sort)
if [ "$exports" != "$expected" ]; then
  {
    echo "exports of $lib differ from the boundary (< missing, > extra):"
    diff <(echo "$expected") <(echo "$exports") || true
    echo "a plug-in defines entry_point and help as extern \"C\" KAZ_PLUGIN_EXPORT functions"
  } >&2
  fail=1
fi
imports=$(nm -D --undefined-only "$lib" | awk '{print $2}' | sed 's/@.*//')
for f in kaz_host_alloc kaz_host_alloc_zeroed kaz_host_realloc kaz_host_dealloc kaz_host_alloc_error; do
  grep -qx "$f" <<<"$imports" || { echo "$lib does not import $f" >&2; fail=1; }
done
forbidden=$(grep -E '^(_Znw|_Zna|_Zdl|_Zda|malloc$|calloc$|realloc$|free$|aligned_alloc$|posix_memalign$|memalign$|valloc$|pvalloc$|reallocarray$|strdup$|strndup$)' <<<"$imports" || true)
if [ -n "$forbidden" ]; then
  {
    echo "$lib imports allocators behind the host's back:"
    echo "$forbidden"
    echo "a plug-in allocates through kaz_host_alloc and friends (kaz_rt's Vec and make_error do)"
  } >&2
  fail=1
fi
# Lazily built statics and load-time constructors would run metered code once per process,
# so the first call's execution would differ from later ones.
stateful=$(grep -E '^(__cxa_guard_acquire|__cxa_atexit)$' <<<"$imports" || true)
if [ -n "$stateful" ]; then
  {
    echo "$lib imports run-once machinery (function-local statics or static destructors):"
    echo "$stateful"
  } >&2
  fail=1
fi
[ $fail -eq 0 ] && echo "symbols of $lib are as the boundary requires"
exit $fail

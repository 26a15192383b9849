#!/usr/bin/env bash
# Builds the Debian package from this build, unpacks it (dpkg-deb -x) into a scratch root and
# runs it from there: its kaz solves with its own plug-in, found from the kaz file's place, and
# its manual pages render with man -l, naming neither this build's plug-in nor its machine's
# number of CPUs.
#   deb_package_test.sh <build dir> <the build's native plug-in>
set -euo pipefail
build=$1 built_plugin=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/package" \
     >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log"
  echo "cpack could not build the package"
  exit 1
fi
deb=$(find "$scratch/package" -maxdepth 1 -name 'kaz_*.deb' -print -quit)
[ -n "$deb" ] || { echo "cpack made no kaz_*.deb"; exit 1; }
for field in Package Version Architecture Depends Maintainer; do
  [ -n "$(dpkg-deb -f "$deb" "$field")" ] || { echo "the package has no $field"; exit 1; }
done
root=$scratch/root
dpkg-deb -x "$deb" "$root"
for file in bin/kaz lib/libkaz_native_knapsack.so lib/kaz/libkaz_meter.so \
            include/kaz/kaz_plugin.h \
            lib/cmake/kaz/kazConfig.cmake share/bash-completion/completions/kaz \
            share/man/man1/kaz.1.gz share/man/man1/kaz-solve.1.gz; do
  [ -f "$root/usr/$file" ] || { echo "the package lacks /usr/$file"; exit 1; }
done

# Run from the unpacked root, far from the build: the plug-in it loads is its own copy.
cd "$scratch"
kaz=$root/usr/bin/kaz
result=$("$kaz" solve --seed "$(printf '%064x' 7)" --track num_items=60,density=25)
grep -q '"status":"solved"' <<<"$result" || { echo "not solved: $result"; exit 1; }
grep -q "\"plugin\":\"$root/usr/lib/libkaz_native_knapsack.so\"" <<<"$result" ||
  { echo "solved with another plug-in than the package's: $result"; exit 1; }
sha=$(sha256sum "$built_plugin" | cut -d' ' -f1)
grep -q "\"plugin_sha256\":\"$sha\"" <<<"$result" ||
  { echo "the package's plug-in is not the one built: $result"; exit 1; }

# A page for kaz and one for each of its subcommands.
man1=$root/usr/share/man/man1
subcommands=$("$kaz" --help | awk '/^Subcommands:/ { on = 1; next } on && /^$/ { exit }
                                   on { print "kaz-" $1 }')
for name in kaz $subcommands; do
  MANWIDTH=100 man -l "$man1/$name.1.gz" >"$name.txt" 2>/dev/null ||
    { echo "man -l cannot render $name.1"; exit 1; }
  grep -q "^       $name - " "$name.txt" ||
    { echo "$name.1 has no NAME of $name:"; cat "$name.txt"; exit 1; }
  # The plug-in is named as any installed kaz finds it, not by this build's path.
  if grep -o '[^ =[]*libkaz_native_knapsack\.so' "$name.txt" |
     grep -v -x '<prefix>/lib/libkaz_native_knapsack\.so'; then
    echo "$name.1 names the plug-in of the build it was made in"; exit 1
  fi
done
grep -q -- '--jobs J=<CPUs>' kaz-bench.txt ||
  { echo "kaz-bench(1) gives --jobs the build machine's number of CPUs"; exit 1; }
grep -q 'kaz solve \[OPTIONS\]' kaz-solve.txt ||
  { echo "kaz-solve(1) lacks the usage of kaz solve"; exit 1; }
echo "the unpacked package solves with its own plug-in, and its pages render:" kaz $subcommands

#!/usr/bin/env bash
# Builds one C++ source file into a metered kaz plug-in, against the kaz package of a build
# of this project, and prints the plug-in's path.
# Usage: scripts/build_plugin.sh SOURCE.cpp [BUILD_DIR]   (BUILD_DIR defaults to build)
# The plug-in is BUILD_DIR/plugins/lib<name>.so, <name> being the source's file name without
# its extension; its own build goes to BUILD_DIR/plugins/<name>/.
set -euo pipefail
[ $# -ge 1 ] && [ $# -le 2 ] || { echo "usage: $0 SOURCE.cpp [BUILD_DIR]" >&2; exit 2; }
[ -f "$1" ] || { echo "build_plugin: no such source file: $1" >&2; exit 2; }
source=$(realpath "$1")
build=$(realpath "${2:-build}")
name=$(basename "${source%.*}")
[[ $name =~ ^[A-Za-z_][A-Za-z0-9_]*$ ]] ||
  { echo "build_plugin: '$name' cannot name a plug-in: use letters, digits and _" >&2; exit 2; }
[ -f "$build/CMakeCache.txt" ] ||
  { echo "build_plugin: $build is not a kaz build; run make demo first" >&2; exit 2; }

prefix=$build/plugins/kaz-package
work=$build/plugins/$name

# Runs a step quietly; when it fails, its messages (the compiler's, the symbol check's) go to
# standard error and the script stops with exit status 1.
step() {
  local what=$1 log
  shift
  if ! log=$("$@" 2>&1); then
    printf '%s\n' "$log" >&2
    echo "build_plugin: $what failed; its messages are above" >&2
    exit 1
  fi
}

step "installing this build's kaz package" cmake --install "$build" --prefix "$prefix"
mkdir -p "$work/project"
cat >"$work/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project($name LANGUAGES CXX)
find_package(kaz REQUIRED)
kaz_add_metered_plugin(NAME $name SOURCES "$source")
CMAKE
step "configuring the plug-in's build" \
  cmake -S "$work/project" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_PREFIX_PATH="$prefix"
step "building $source into a plug-in" cmake --build "$work/build"
built=$(find "$work/build" -name "lib$name.so" -print -quit)
[ -n "$built" ] || { echo "build_plugin: the build made no lib$name.so" >&2; exit 1; }
cp "$built" "$build/plugins/lib$name.so"
echo "$build/plugins/lib$name.so"

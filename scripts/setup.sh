#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks for this build, or, when not root,
# prints the apt-get line that would and stops.
set -euo pipefail
packages=(clang-14 llvm-14-dev llvm-14-tools libclang-rt-14-dev cmake ninja-build make
          libgtest-dev libgmock-dev libbenchmark-dev rapidjson-dev
          nlohmann-json3-dev libcli11-dev libseccomp-dev zlib1g-dev libssl-dev parallel python3
          qemu-user gcc binutils chromium fonts-dejavu-core libpng-dev
          python3-dev pybind11-dev python3-numpy python3-pytest python3-pandas python3-mypy
          python3-venv python3-pip python3-setuptools python3-wheel help2man man-db dpkg-dev
          slurm-wlm munge)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "setup: missing packages; run as root:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

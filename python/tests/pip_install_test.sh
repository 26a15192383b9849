#!/usr/bin/env bash
# Installs the package as a user would: from a copy of the project (its build folders left
# out), into a fresh virtual environment that sees the system's NumPy, by pip with the build
# tools already installed and no package index. Then runs the package's tests against the
# installed module and its own plug-in, with nothing of the build on the module path.
#   pip_install_test.sh <project source dir> <python3>
# The tests' other programs come in the environment, as for python.kaz.
set -euo pipefail
source=$1 python=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

mkdir "$scratch/project"
tar -C "$source" --exclude-vcs --exclude-tag-all=CMakeCache.txt --exclude=./python/build \
    --exclude='*.egg-info' -cf - . | tar -C "$scratch/project" -xf -
"$python" -m venv --system-site-packages "$scratch/venv"
venv_python=$scratch/venv/bin/python
if ! "$venv_python" -m pip --isolated install --no-build-isolation --no-index --no-cache-dir \
       "$scratch/project/python" >"$scratch/pip.log" 2>&1; then
  cat "$scratch/pip.log"
  echo "pip could not install the package"
  exit 1
fi

cd "$scratch"
unset PYTHONPATH
site=$("$venv_python" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')
placed=$("$venv_python" -c 'import kaz
c = kaz.generate("00" * 32, "num_items=20,density=50")
print(kaz.__file__, kaz.solve(c)["plugin"])')
for path in $placed; do
  case $path in
    "$site"/kaz/*) ;;
    *) echo "not from the installed package: $path"; exit 1 ;;
  esac
done
"$venv_python" -B -m pytest -q -p no:cacheprovider --basetemp="$scratch/pytest" \
               "$scratch/project/python/tests"

"""The kaz package, built by CMake from the project one folder up, for the interpreter that
runs this build: `pip install --no-build-isolation ./python` (with Debian's NumPy in the
environment, e.g. a venv made with --system-site-packages).

CMake's build folder is setuptools' build_temp; the compiled module and everything the build
puts beside it (the native plug-in the package solves with by default) go into the package.
"""
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
PROJECT = HERE.parent
SOURCES = {path.name for path in (HERE / "kaz").iterdir()}


def project_version():
    found = re.search(r"project\(kaz VERSION ([0-9.]+)", (PROJECT / "CMakeLists.txt").read_text())
    if not found:
        raise RuntimeError(f"no version in {PROJECT / 'CMakeLists.txt'}")
    return found.group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = Path(self.build_temp).resolve() / "cmake"
        subprocess.run(["cmake", "-S", str(PROJECT), "-B", str(build), "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=Release", f"-DPython3_EXECUTABLE={sys.executable}"],
                       check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "kaz_python"], check=True)
        module = Path(self.get_ext_fullpath(ext.name))
        module.parent.mkdir(parents=True, exist_ok=True)
        for built in (build / "python" / "kaz").iterdir():
            if built.name in SOURCES:
                continue
            # Links to the build's files are copied as the files they lead to.
            target = module if built.name.startswith("_kaz.") else module.parent / built.name
            shutil.copy2(built, target)


setup(
    name="kaz",
    version=project_version(),
    description="Knapsack challenges, their evaluator, metered solves and result files",
    packages=["kaz"],
    package_data={"kaz": ["_kaz.pyi", "py.typed"]},
    ext_modules=[Extension("kaz._kaz", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    python_requires=">=3.9",
    install_requires=["numpy"],
    zip_safe=False,
)

"""Times the kaz module against the C++ it wraps: kaz.generate at n = 5000 against the
generator's Google Benchmark, and kaz.solve against the kaz tool's `kaz solve` on the same
instance. Prints each pair and its ratio (Python over C++; the goal is at most 1.1).

    PYTHONPATH=build/python /usr/bin/python3 python/bench/kaz_module_bench.py build
"""
import json
import subprocess
import sys
import time

import kaz

SEED = "6b617a2064656d6f2073656564202d20616e7920363420686578206469676974"
RUNS = 7


def best_of(action, runs=RUNS):
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        action()
        best = min(best, time.perf_counter() - start)
    return best


def report(what, python_seconds, cpp_seconds):
    print(f"{what}: Python {python_seconds * 1e3:.1f} ms, C++ {cpp_seconds * 1e3:.1f} ms, "
          f"ratio {python_seconds / cpp_seconds:.3f}")


def generate(build):
    ran = subprocess.run([f"{build}/bench/kaz_challenges_bench",
                          "--benchmark_filter=BM_GenerateInstance/5000$",
                          "--benchmark_repetitions=5", "--benchmark_format=json"],
                         capture_output=True, text=True, check=True)
    runs = [b for b in json.loads(ran.stdout)["benchmarks"] if b.get("run_type") == "iteration"]
    cpp = min(b["real_time"] for b in runs) / 1e3  # milliseconds
    python = best_of(lambda: kaz.generate(SEED, "num_items=5000,density=25"))
    report("generate n=5000 density=25", python, cpp)


def solve(build, n):
    track = f"num_items={n},density=25"
    cpp = best_of(lambda: subprocess.run([f"{build}/bin/kaz", "solve", "--seed", SEED,
                                          "--track", track], capture_output=True, check=True))
    python = best_of(lambda: kaz.solve(kaz.generate(SEED, track)))
    report(f"generate and solve n={n} (kaz solve --seed --track against "
           f"kaz.solve(kaz.generate(...)))", python, cpp)
    challenge = kaz.generate(SEED, track)
    print(f"  of which kaz.solve alone: {best_of(lambda: kaz.solve(challenge)) * 1e3:.1f} ms")


if __name__ == "__main__":
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    generate(build)
    for n in (200, 1000, 2000):
        solve(build, n)

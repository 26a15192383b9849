"""The kaz module against the kaz tool: the same challenges, evaluations, solves and result
lines, with the challenge's lists seen in place by NumPy."""
import gc
import json
import os
import subprocess

import numpy as np
import pytest

import kaz

KAZ = os.environ["KAZ_EXE"]
SEED = "0000000000000000000000000000000000000000000000000000000000000007"


def tool(*args, check=True):
    ran = subprocess.run([KAZ, *args], capture_output=True, text=True)
    if check:
        assert ran.returncode == 0, ran.stderr
    return ran


def tool_challenge(seed, track):
    return json.loads(tool("generate", "--seed", seed, "--track", track).stdout)


@pytest.mark.parametrize("track", ["num_items=0,density=25", "num_items=1,density=100",
                                   "num_items=37,density=50", "num_items=120,density=5"])
def test_generate_makes_the_challenge_of_kaz_generate(track):
    c = kaz.generate(SEED, track)
    expected = tool_challenge(SEED, track)
    n = expected["num_items"]
    assert (c.seed, c.num_items, c.max_weight) == (expected["seed"], n, expected["max_weight"])
    assert c.weights.dtype == np.uint32 and c.values.dtype == np.uint32
    assert c.interaction_values.dtype == np.int32 and c.interaction_values.shape == (n, n)
    assert c.weights.tolist() == expected["weights"]
    assert c.values.tolist() == expected["values"]
    assert c.interaction_values.tolist() == (expected["interaction_values"] if n else [])
    assert kaz.generate(bytes.fromhex(SEED), track) == c


def test_generate_refuses_more_items_than_memory_holds_before_drawing_them():
    with pytest.raises(ValueError, match="4000000000 items are too many: a 4000000000 x "
                                         "4000000000 interaction matrix needs"):
        kaz.generate(SEED, "num_items=4000000000,density=25")


def test_lists_are_viewed_in_place_and_keep_the_challenge_alive():
    c = kaz.generate(SEED, "num_items=50,density=25")
    for name in ("weights", "values"):
        array = getattr(c, name)
        assert array.base is c
        assert getattr(c, name).__array_interface__["data"] == array.__array_interface__["data"]
    m = c.interaction_values
    assert m.flags.c_contiguous and m.strides == (50 * 4, 4)
    for array in (c.weights, c.values, m):
        with pytest.raises(ValueError):
            array[0] = 5  # read-only: the challenge stays as it was checked
    weights, copy = c.weights, c.weights.copy()
    del c, m
    gc.collect()
    assert (weights == copy).all()


def test_a_challenge_built_from_arrays_equals_the_generated_one():
    c = kaz.generate(SEED, "num_items=30,density=50")
    built = kaz.Challenge(seed=c.seed, weights=c.weights.astype(np.int64),
                          values=list(c.values), interaction_values=c.interaction_values.copy(),
                          max_weight=c.max_weight)
    assert built == c


def bad_records():
    """(what to change in a 3-item record, as Python arrays and as the JSON file)."""
    return {
        "short values": {"values": [1, 2]},
        "missing row": {"interaction_values": [[0, 1, 2], [1, 0, 3]]},
        "short rows": {"interaction_values": [[0, 1], [1, 0], [2, 3]]},
        "negative weight": {"weights": [1, -1, 3]},
        "weight past 32 bits": {"weights": [1, 2**32, 3]},
        "entry past 31 bits": {"interaction_values": [[0, 1, 2], [1, 0, 2**31], [2, 3, 0]]},
        "negative capacity": {"max_weight": -1},
        "seed not hex": {"seed": "zz" * 32},
    }


@pytest.mark.parametrize("case", sorted(bad_records()))
def test_refusals_say_what_the_file_reader_says(case, tmp_path):
    record = {"seed": SEED, "num_items": 3, "max_weight": 5, "weights": [1, 2, 3],
              "values": [4, 5, 6], "interaction_values": [[0, 1, 2], [1, 0, 3], [2, 3, 0]]}
    record.update(bad_records()[case])
    with pytest.raises(ValueError) as refused:
        kaz.Challenge(seed=record["seed"], weights=np.array(record["weights"]),
                      values=np.array(record["values"]),
                      interaction_values=np.array(record["interaction_values"]),
                      max_weight=record["max_weight"])
    path = tmp_path / "bad.json"
    path.write_text(json.dumps(record))
    ran = tool("solve", "--challenge", str(path), check=False)
    assert ran.returncode == 2
    assert str(refused.value) in ran.stderr


def test_arrays_of_other_kinds_are_refused():
    c = kaz.generate(SEED, "num_items=3,density=50")
    fields = dict(seed=c.seed, weights=c.weights, values=c.values,
                  interaction_values=c.interaction_values, max_weight=c.max_weight)
    with pytest.raises(TypeError, match="weights must hold integers, not float64"):
        kaz.Challenge(**{**fields, "weights": np.array([1.0, 2.0, 3.0])})
    with pytest.raises(ValueError, match="interaction_values must be a 2-D array, not 1-D"):
        kaz.Challenge(**{**fields, "interaction_values": np.zeros(9, dtype=np.int32)})


@pytest.mark.parametrize("items", [[], [2, 3], [0, 1, 2], [1, 1], [9]])
def test_evaluate_answers_as_kaz_evaluate(items, tmp_path):
    path = tmp_path / "c.json"
    path.write_text(tool("generate", "--seed", SEED, "--track", "num_items=5,density=50").stdout)
    c = kaz.generate(SEED, "num_items=5,density=50")
    expected = json.loads(tool("evaluate", "--challenge", str(path), "--items",
                               ",".join(map(str, items))).stdout)
    assert kaz.evaluate(c, items) == expected


@pytest.mark.parametrize("track,options", [
    ("num_items=60,density=25", []),
    ("num_items=60,density=25", ["--fuel", "20000"]),  # out of fuel
    ("num_items=20,density=75", ["--hyperparameters", '{"a": [1, 2]}']),
    ("num_items=20,density=75", ["--hyperparameters", "{"]),  # the plug-in's error
])
def test_solve_gives_the_result_of_kaz_solve(track, options):
    ran = tool("solve", "--seed", SEED, "--track", track, *options, check=False)
    expected = json.loads(ran.stdout)
    del expected["seed"], expected["track"]  # what kaz adds about its own input
    keywords = {}
    if "--fuel" in options:
        keywords["fuel"] = int(options[1])
    if "--hyperparameters" in options:
        keywords["hyperparameters"] = options[1]
    assert kaz.solve(kaz.generate(SEED, track), **keywords) == expected


def test_faulty_plugins_are_results_not_the_end_of_python():
    c = kaz.generate(SEED, "num_items=10,density=50")
    crashed = kaz.solve(c, plugin=os.environ["KAZ_FAULTY_SEGFAULT"])
    assert crashed["status"] == "crashed" and "SIGSEGV" in crashed["error"]
    spun = kaz.solve(c, plugin=os.environ["KAZ_FAULTY_SPIN"], timeout=0.3)
    assert spun["status"] == "timeout"
    hog = kaz.solve(c, plugin=os.environ["KAZ_FAULTY_HOG"], hyperparameters="100000",
                    memory_limit=1_000_000)
    assert hog["status"] == "out_of_memory" and "the memory limit is 1000000" in hog["error"]
    with pytest.raises(kaz.LoadError, match="no-such-plugin.so"):
        kaz.solve(c, plugin="/no-such-plugin.so")
    with pytest.raises(ValueError, match="timeout"):
        kaz.solve(c, timeout=-1)
    assert kaz.solve(c)["status"] == "solved"  # and the process goes on as before


def test_read_results_yields_the_lines_exactly(tmp_path):
    out = tmp_path / "bench.jsonl"
    tool("bench", "--track", "num_items=30,density=25", "--seeds", "4", "--out", str(out))
    with open(out) as lines:
        expected = [json.loads(line) for line in lines]
    read = list(kaz.read_results(out))
    assert read == expected
    assert all(type(r["fuel_remaining"]) is int for r in read)
    assert all(type(r["runtime_signature"]) is str for r in read)

    bad = tmp_path / "bad.jsonl"
    bad.write_text(out.read_text().splitlines()[0] + "\n[1]\n")
    lines = kaz.read_results(bad)
    assert next(lines)["index"] == 0
    with pytest.raises(kaz.ResultFileError, match=f"{bad} line 2 is not a JSON object"):
        next(lines)
    with pytest.raises(kaz.ResultFileError, match="cannot read /no/such.jsonl"):
        kaz.read_results("/no/such.jsonl")

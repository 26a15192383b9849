"""The kaz module against the kaz tool: the same challenges, evaluations, solves and result
lines, with the challenge's lists seen in place by NumPy."""
import ast
import copy
import gc
import gzip
import inspect
import json
import multiprocessing
import os
import pickle
import site
import subprocess
import sys
from pathlib import Path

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
    assert m.base is c
    assert c.interaction_values.__array_interface__["data"] == m.__array_interface__["data"]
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
        "rows of no entries": {"interaction_values": [[], [], []]},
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


def test_empty_lists_make_the_challenge_of_no_items():
    c = kaz.Challenge(seed=SEED, weights=[], values=[], interaction_values=[], max_weight=0)
    assert c.num_items == 0 and c.interaction_values.shape == (0, 0)
    generated = kaz.generate(SEED, "num_items=0,density=25")
    assert c == kaz.Challenge(seed=SEED, weights=generated.weights, values=generated.values,
                              interaction_values=generated.interaction_values, max_weight=0)
    assert kaz.evaluate(c, []) == {"valid": True, "value": 0}


def test_arrays_of_other_kinds_are_refused():
    c = kaz.generate(SEED, "num_items=3,density=50")
    fields = dict(seed=c.seed, weights=c.weights, values=c.values,
                  interaction_values=c.interaction_values, max_weight=c.max_weight)
    with pytest.raises(TypeError, match="weights must hold integers, not float64"):
        kaz.Challenge(**{**fields, "weights": np.array([1.0, 2.0, 3.0])})
    with pytest.raises(ValueError, match="interaction_values must be a 2-D array, not 1-D"):
        kaz.Challenge(**{**fields, "interaction_values": np.zeros(9, dtype=np.int32)})
    with pytest.raises(ValueError, match="weights must be a 1-D array, not 2-D"):
        kaz.Challenge(**{**fields, "weights": [[]]})


def test_a_pickled_challenge_comes_back_equal_and_checked():
    c = kaz.generate(SEED, "num_items=40,density=25")
    back = pickle.loads(pickle.dumps(c))
    assert back == c and back.interaction_values.base is back
    assert copy.deepcopy(c) == c
    # What unpickles is checked as what is built: a weight past 32 bits is refused.
    make, arguments, state = c.__reduce_ex__(pickle.HIGHEST_PROTOCOL)[:3]
    state = list(state)
    state[1] = state[1].astype(np.int64) + 2**32
    with pytest.raises(ValueError, match=r"field `weights\[0\]`"):
        make(*arguments).__setstate__(tuple(state))
    with pytest.raises(ValueError, match="holds 5 fields, not 2"):
        make(*arguments).__setstate__(tuple(state[:2]))


def test_a_challenge_reaches_another_process():
    c = kaz.generate(SEED, "num_items=30,density=50")
    with multiprocessing.get_context("spawn").Pool(1) as pool:
        assert pool.apply(kaz.evaluate, (c, [0, 1])) == kaz.evaluate(c, [0, 1])


TINY_QKP = """tiny
3
4 5 6
1 2
3

0
5
1 2 3
"""


@pytest.mark.parametrize("form", ["json", "qkp", "qkp.gz"])
def test_load_reads_challenge_files_as_kaz_does(form, tmp_path):
    path = tmp_path / f"c.{form}"
    if form == "json":
        generated = tool("generate", "--seed", SEED, "--track", "num_items=25,density=50")
        path.write_text(generated.stdout)
    else:
        text = TINY_QKP.encode()
        path.write_bytes(gzip.compress(text) if form.endswith(".gz") else text)
    c = kaz.load(path)
    if form == "json":
        assert c == kaz.generate(SEED, "num_items=25,density=50")
    else:
        assert c.weights.tolist() == [1, 2, 3] and c.values.tolist() == [4, 5, 6]
        assert c.interaction_values.tolist() == [[0, 1, 2], [1, 0, 3], [2, 3, 0]]
    solved = kaz.solve(c)
    expected = json.loads(tool("solve", "--challenge", str(path), "--plugin",
                               solved["plugin"]).stdout)
    del expected["challenge_file"], expected["challenge_sha256"]
    assert solved == expected


@pytest.mark.parametrize("content,error", [
    (None, FileNotFoundError),
    ("a folder", IsADirectoryError),
    ("not a challenge", ValueError),
    ('{"seed": 1}', ValueError),
    (TINY_QKP.replace("1 2 3\n", "1 2\n"), ValueError),
])
def test_load_refuses_as_kaz_does(content, error, tmp_path):
    path = tmp_path / "c"
    if content == "a folder":
        path.mkdir()
    elif content is not None:
        path.write_text(content)
    with pytest.raises(error) as refused:
        kaz.load(path)
    ran = tool("evaluate", "--challenge", str(path), "--items", "0", check=False)
    assert ran.returncode == 2
    said = str(refused.value)
    if isinstance(refused.value, OSError):
        said = said.split("] ", 1)[1]  # after the errno
    assert said in ran.stderr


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
    keywords = {}
    if "--fuel" in options:
        keywords["fuel"] = int(options[1])
    if "--hyperparameters" in options:
        keywords["hyperparameters"] = options[1]
    solved = kaz.solve(kaz.generate(SEED, track), **keywords)
    ran = tool("solve", "--seed", SEED, "--track", track, "--plugin", solved["plugin"], *options,
               check=False)
    expected = json.loads(ran.stdout)
    del expected["seed"], expected["track"]  # what kaz adds about its own input
    assert solved == expected


def test_an_interpreter_that_cannot_load_the_module_is_told_what_to_do():
    without_numpy = "import sys; sys.modules['numpy'] = None; import kaz"
    ran = subprocess.run([sys.executable, "-c", without_numpy], capture_output=True, text=True)
    assert ran.returncode == 1
    assert f"cannot be loaded by {sys.executable}" in ran.stderr
    assert f"make PYTHON={sys.executable}" in ran.stderr


def test_the_default_plugin_is_the_one_kaz_loads_by_default():
    version = tool("--version").stdout.split()
    assert kaz.__version__ == version[1]
    solved = kaz.solve(kaz.generate(SEED, "num_items=10,density=50"))
    assert solved["status"] == "solved" and solved["plugin_sha256"] == version[-1]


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


def test_read_results_keeps_integers_past_63_bits(tmp_path):
    out = tmp_path / "bench.jsonl"
    tool("bench", "--track", "num_items=30,density=25", "--seeds", "1", "--out", str(out))
    record = json.loads(out.read_text())
    record["memory"] = {"current": 2**63, "max": 2**64 - 1, "total": 2**63 + 1}
    record["fuel_remaining"] = -2**63
    out.write_text(json.dumps(record) + "\n")
    (read,) = kaz.read_results(out)
    assert read["memory"] == record["memory"] and read["fuel_remaining"] == -2**63


@pytest.mark.parametrize("function,parameters", [
    (kaz.generate, "seed, track"),
    (kaz.load, "path"),
    (kaz.evaluate, "challenge, items"),
    (kaz.solve, "challenge, plugin=None, fuel=1000000000000, timeout=None, memory_limit=None, "
                "hyperparameters=None"),
    (kaz.read_results, "path"),
    (kaz.Challenge, "*, seed, weights, values, interaction_values, max_weight"),
])
def test_signatures_can_be_read(function, parameters):
    signature = inspect.signature(function)
    unannotated = signature.replace(
        parameters=[p.replace(annotation=p.empty) for p in signature.parameters.values()],
        return_annotation=signature.empty)
    assert str(unannotated) == f"({parameters})"


def public(names):
    return {name for name in names if not name.startswith("_")}


def test_the_stubs_name_all_of_the_compiled_module_and_no_more():
    package = Path(kaz.__file__).parent
    assert (package / "py.typed").is_file()
    stub = ast.parse((package / "_kaz.pyi").read_text())
    top = {node.name for node in stub.body if isinstance(node, (ast.FunctionDef, ast.ClassDef))}
    assert top == public(dir(kaz._kaz))
    (challenge,) = [n for n in stub.body if isinstance(n, ast.ClassDef) and n.name == "Challenge"]
    assert public(n.name for n in challenge.body) == public(dir(kaz.Challenge))


def test_a_type_checker_reads_the_stubs(tmp_path, monkeypatch):
    mypy = pytest.importorskip("mypy.api")
    usage = tmp_path / "usage.py"
    usage.write_text("import kaz\n"
                     "c = kaz.generate('00' * 32, 'num_items=5,density=50')\n"
                     "n: int = c.num_items + kaz.solve(c, fuel=10)['value']\n"
                     "w: str = c.weights\n")
    # Installed, the package is found through its py.typed; in a build, through MYPYPATH.
    root = str(Path(kaz.__file__).parent.parent)
    if root not in site.getsitepackages():
        monkeypatch.setenv("MYPYPATH", root)
    out, _, status = mypy.run(["--strict", "--no-incremental", "--cache-dir", os.devnull,
                               "--python-executable", sys.executable, str(usage)])
    assert status == 1, out
    assert "usage.py:4: error: Incompatible types in assignment" in out.splitlines()[0], out

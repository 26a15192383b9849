"""kaz from Python: knapsack challenges, the evaluator, metered solves and result files.

    import kaz
    c = kaz.generate("00" * 32, "num_items=200,density=25")
    c.interaction_values          # numpy int32 (200, 200), a view of the challenge's storage
    r = kaz.solve(c)              # the fields of `kaz solve`, solved in a child process
    kaz.evaluate(c, [0, 5])       # {'valid': True, 'value': ...}
    for line in kaz.read_results("bench.jsonl"): ...
"""
from ._kaz import Challenge, LoadError, ResultFileError, evaluate, generate
from ._kaz import solve as _solve
from ._kaz import ResultLines as _ResultLines

__all__ = ["Challenge", "LoadError", "ResultFileError", "evaluate", "generate", "read_results",
           "solve"]


def solve(challenge, plugin=None, fuel=1_000_000_000_000, timeout=None, memory_limit=None,
          hyperparameters=None):
    """Solves `challenge` as `kaz solve` does, in a child process, so a plug-in that crashes,
    runs out of fuel, time or memory cannot take Python down: that is the result's status.

    plugin: a plug-in file, or None for the one this build made. fuel: the budget.
    timeout: seconds, or None. memory_limit: bytes the plug-in may hold, or None.
    hyperparameters: a JSON object's text, or None for no text at all.
    Returns a dict of kaz solve's fields; runtime_signature is a decimal str there too.
    """
    return _solve(challenge, None if plugin is None else str(plugin), fuel, timeout,
                  memory_limit, hyperparameters)


def read_results(path):
    """Yields each result line of a file (kaz solve output or kaz bench lines) as a dict, keys
    in alphabetical order and integers exact; runtime_signature stays the decimal str the file
    holds. A file that cannot be read, or a line that is not a result, raises ResultFileError
    (a ValueError) naming the file and the line, as kaz report and kaz verify do."""
    return iter(_ResultLines(str(path)))

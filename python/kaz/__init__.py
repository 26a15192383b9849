"""kaz from Python: knapsack challenges, the evaluator, metered solves and result files.

    import kaz
    c = kaz.generate("00" * 32, "num_items=200,density=25")
    c.interaction_values          # numpy int32 (200, 200), a view of the challenge's storage
    r = kaz.solve(c)              # the fields of `kaz solve`, solved in a child process
    kaz.evaluate(c, [0, 5])       # {'valid': True, 'value': ...}
    kaz.load("instance.txt")      # a challenge file: JSON or a QKP instance
    for line in kaz.read_results("bench.jsonl"): ...
"""
import inspect
import os
import sys
from typing import Any, Dict, Iterator, Optional, Sequence, Union

try:
    import numpy  # noqa: F401  (the challenge's lists are NumPy arrays)
    from . import _kaz
except ImportError as missing:
    raise ImportError(
        f"the kaz module cannot be loaded by {sys.executable} (Python "
        f"{sys.version.split()[0]}): {missing}. Run it with the interpreter it was built for, "
        f"which its build names, or build it for this one: make PYTHON={sys.executable}, or "
        f"pip install --no-build-isolation ./python with it") from missing

from ._kaz import Challenge, LoadError, ResultFileError

__version__: str = _kaz.__version__
__all__ = ["Challenge", "LoadError", "ResultFileError", "evaluate", "generate", "load",
           "read_results", "solve"]

_StrPath = Union[str, "os.PathLike[str]"]

# The constructor's keyword-only arguments, which inspect cannot read from the extension.
Challenge.__signature__ = inspect.Signature([  # type: ignore[attr-defined]
    inspect.Parameter(name, inspect.Parameter.KEYWORD_ONLY)
    for name in ("seed", "weights", "values", "interaction_values", "max_weight")])


def generate(seed: Union[str, bytes], track: str) -> Challenge:
    """The challenge of a seed (64 hex digits, or 32 bytes) and a track such as
    'num_items=200,density=25', as kaz generate makes it."""
    return _kaz.generate(seed, track)


def load(path: _StrPath) -> Challenge:
    """The challenge in a file: a JSON challenge record or an instance in the standard QKP
    layout, plain or gzip-compressed, told apart as kaz solve --challenge tells them. A file
    that cannot be read raises OSError; one that holds no challenge, ValueError saying why."""
    return _kaz.load(os.fspath(path))


def evaluate(challenge: Challenge, items: Sequence[int]) -> Dict[str, Any]:
    """Checks a selection of item indices and values it: {'valid': True, 'value': V} or
    {'valid': False, 'error': the evaluator's message}, as kaz evaluate prints."""
    return _kaz.evaluate(challenge, items)


def solve(challenge: Challenge, plugin: Optional[_StrPath] = None,
          fuel: int = 1_000_000_000_000, timeout: Optional[float] = None,
          memory_limit: Optional[int] = None,
          hyperparameters: Optional[str] = None) -> Dict[str, Any]:
    """Solves `challenge` as `kaz solve` does, in a child process, so a plug-in that crashes,
    runs out of fuel, time or memory cannot take Python down: that is the result's status.

    plugin: a plug-in file, or None for the one this package carries. fuel: the budget.
    timeout: seconds, or None. memory_limit: bytes the plug-in may hold, or None.
    hyperparameters: a JSON object's text, or None for no text at all.
    Returns a dict of kaz solve's fields; runtime_signature is a decimal str there too.
    """
    return _kaz.solve(challenge, None if plugin is None else os.fspath(plugin), fuel, timeout,
                      memory_limit, hyperparameters)


def read_results(path: _StrPath) -> Iterator[Dict[str, Any]]:
    """Yields each result line of a file (kaz solve output or kaz bench lines) as a dict, keys
    in alphabetical order and integers exact; runtime_signature stays the decimal str the file
    holds. A file that cannot be read, or a line that is not a result, raises ResultFileError
    (a ValueError) naming the file and the line, as kaz report and kaz verify do."""
    return iter(_kaz.ResultLines(os.fspath(path)))

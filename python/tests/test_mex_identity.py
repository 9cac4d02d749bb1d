"""One table of inputs through the Python package and through the MEX files (the
emulated host loading build/*.mexa64): every number must agree bit for bit.

Measures map to WeightedNivoraMex flags 1 to 7, selections to WeightedTalvexMex
flags 3, 4, 5 and 10 (indices: the MEX's minus one, and -1 for a position without a
pick: one after the first that scores 0, or one past CondMI's stop). Inputs that the
MEX file ends with an error must raise ValueError in Python with the same message
(after a prefix that names NaN where NaN caused it).
"""
from __future__ import annotations

from dataclasses import dataclass, field
from typing import Any, Callable

import numpy as np
import pytest

import weightedinfo as wi
from conftest import bits, call_mex_files

NIVORA_FLAGS = {
    "entropy": 1,
    "joint_entropy": 2,
    "conditional_entropy": 3,
    "mutual_information": 4,
    "conditional_mutual_information": 5,
}
MEASURE_ARITY = {
    "entropy": 1,
    "joint_entropy": 2,
    "conditional_entropy": 2,
    "mutual_information": 2,
    "conditional_mutual_information": 3,
}
TALVEX_FLAGS = {"cmim": 3, "jmi": 4, "disr": 5, "condmi": 10}


def _weights(kind: str, n: int, rng: np.random.Generator) -> np.ndarray:
    if kind == "ones":
        return np.ones(n)
    if kind == "random":
        return rng.uniform(0.1, 5.0, n)
    if kind == "zero":
        return np.zeros(n)
    if kind == "negative":
        return rng.uniform(-2.0, 3.0, n)
    if kind == "nan":
        w = rng.uniform(0.1, 5.0, n)
        w[n // 2] = np.nan
        return w
    if kind == "inf":
        w = rng.uniform(0.1, 5.0, n)
        w[0] = np.inf
        return w
    raise AssertionError(kind)


@dataclass
class Variables:
    """Named columns of one case, as doubles (what the MEX receives)."""

    name: str
    columns: list[np.ndarray]
    weights: np.ndarray
    # How Python receives each column: a function of the double column.
    as_python: Callable[[np.ndarray], Any] = field(default=lambda column: column)


def _variable_cases() -> list[Variables]:
    rng = np.random.default_rng(20261222)
    cases = []
    for n in (1, 2, 7, 100, 2000):
        for weight_kind in ("ones", "random", "zero", "negative", "nan", "inf"):
            columns = [rng.integers(0, 10, n).astype(np.float64) for _ in range(3)]
            cases.append(Variables(f"states 0-9, n={n}, weights {weight_kind}", columns, _weights(weight_kind, n, rng)))
    n = 500
    w = rng.uniform(0.1, 5.0, n)
    fractional = [rng.uniform(-3.0, 3.0, n) for _ in range(3)]
    cases.append(Variables("fractional and negative values", fractional, w))
    binary = [rng.integers(0, 2, n).astype(np.float64) for _ in range(3)]
    cases.append(Variables("binary columns", binary, w))
    constant = [np.full(n, 4.0), rng.integers(0, 3, n).astype(np.float64), np.full(n, -7.5)]
    cases.append(Variables("constant columns", constant, w))
    wide = [rng.choice([0.0, 1500.0], n), rng.integers(0, 5, n) * 200.0, rng.integers(0, 3, n).astype(np.float64)]
    cases.append(Variables("widely spaced states", wide, w))
    many = [rng.integers(0, 300, n).astype(np.float64) for _ in range(3)]
    cases.append(Variables("many states", many, w))
    all_nan = [np.full(n, np.nan), np.full(n, -np.inf), rng.integers(0, 3, n).astype(np.float64)]
    cases.append(Variables("only NaN or only infinite", all_nan, w))
    small = [rng.integers(0, 4, n).astype(np.float64) for _ in range(3)]
    for label, convert in (
        ("int8", lambda c: c.astype(np.int8)),
        ("uint16", lambda c: c.astype(np.uint16)),
        ("float32", lambda c: c.astype(np.float32)),
        ("strided view", lambda c: np.repeat(c, 3)[::3]),
        ("reversed view", lambda c: c[::-1].copy()[::-1]),
        ("list of Python ints", lambda c: [int(v) for v in c]),
    ):
        cases.append(Variables(f"columns as {label}", small, w, convert))
    booleans = [rng.integers(0, 2, n).astype(np.float64) for _ in range(3)]
    cases.append(Variables("columns as bool", booleans, w, lambda c: c.astype(bool)))
    return cases


VARIABLE_CASES = _variable_cases()
MEASURE_CASES = [(case, measure) for case in VARIABLE_CASES for measure in NIVORA_FLAGS]


def _python_measure(case: Variables, measure: str) -> float:
    arguments = [case.as_python(column) for column in case.columns[: MEASURE_ARITY[measure]]]
    return getattr(wi, measure)(*arguments, weights=case.weights)


@pytest.fixture(scope="module")
def measure_answers():
    calls = []
    for case, measure in MEASURE_CASES:
        inputs = [[NIVORA_FLAGS[measure]], case.weights] + case.columns[: MEASURE_ARITY[measure]]
        calls.append(("WeightedNivoraMex", 1, inputs))
    return call_mex_files(calls)


@pytest.mark.parametrize(
    "index", range(len(MEASURE_CASES)), ids=[f"{m}: {c.name}" for c, m in MEASURE_CASES]
)
@pytest.mark.filterwarnings("ignore::weightedinfo.FloorRuleWarning")
def test_measures_match_the_mex_bit_for_bit(index, measure_answers):
    case, measure = MEASURE_CASES[index]
    answer = measure_answers[index]
    assert answer.error == "" and answer.printed == ""
    assert bits(_python_measure(case, measure)) == bits(answer.outputs[0])


@pytest.fixture(scope="module")
def distribution_answers():
    calls = []
    for case in VARIABLE_CASES:
        calls.append(("WeightedNivoraMex", 3, [[6], case.weights, case.columns[0]]))
        calls.append(("WeightedNivoraMex", 9, [[7], case.weights, case.columns[0], case.columns[1]]))
    return call_mex_files(calls)


@pytest.mark.parametrize("index", range(len(VARIABLE_CASES)), ids=[c.name for c in VARIABLE_CASES])
@pytest.mark.filterwarnings("ignore::weightedinfo.FloorRuleWarning")
def test_distributions_match_the_mex_bit_for_bit(index, distribution_answers):
    case = VARIABLE_CASES[index]
    single, joint = distribution_answers[2 * index], distribution_answers[2 * index + 1]
    x, y = (case.as_python(column) for column in case.columns[:2])
    for answer, ours in ((single, wi.distribution(x, case.weights)), (joint, wi.joint_distribution(x, y, case.weights))):
        assert answer.error == "" and answer.printed == ""
        assert len(ours) == len(answer.outputs)
        for slot, (mine, theirs) in enumerate(zip(ours, answer.outputs)):
            assert bits(mine) == bits(theirs), f"output {slot}"


def test_values_the_mex_ends_with_an_error_raise_the_same_message():
    n = 20
    finite = np.arange(n, dtype=np.float64)
    with_nan = finite.copy()
    with_nan[3] = np.nan
    spread = np.zeros(n)
    spread[1] = 70000.0
    w = np.ones(n)
    cases = [
        ("entropy", (with_nan,), [[1], w, with_nan]),
        ("mutual_information", (finite, with_nan), [[4], w, finite, with_nan]),
        ("joint_distribution", (spread, spread), [[7], w, spread, spread]),
    ]
    answers = call_mex_files([("WeightedNivoraMex", 9 if name == "joint_distribution" else 1, inputs)
                              for name, _, inputs in cases])
    for (name, arguments, _), answer in zip(cases, answers):
        assert answer.error.startswith("Too many states"), name
        with pytest.raises(ValueError) as raised:
            getattr(wi, name)(*arguments, weights=w)
        assert raised.value.args[0].endswith(answer.error.rstrip("\n")), name


@dataclass
class Problem:
    name: str
    features: np.ndarray
    classes: np.ndarray
    weights: np.ndarray
    k: int


def _selection_problems() -> list[Problem]:
    rng = np.random.default_rng(1222)
    problems = [
        Problem(
            "class copied by feature 0",
            np.array([[0, 1, 0], [1, 1, 1], [0, 0, 1], [1, 0, 0], [0, 1, 1], [1, 1, 0]], dtype=np.float64),
            np.array([0, 1, 0, 1, 0, 1], dtype=np.float64),
            np.ones(6),
            2,
        )
    ]
    for n, m in ((40, 6), (300, 15)):
        for weight_kind in ("ones", "random", "negative", "zero", "nan"):
            features = rng.integers(0, 5, (n, m)).astype(np.float64)
            classes = rng.integers(0, 3, n).astype(np.float64)
            for k in (1, m // 2, m):
                problems.append(Problem(f"{n}x{m}, weights {weight_kind}, k={k}", features, classes,
                                        _weights(weight_kind, n, rng), k))
    n, m = 200, 8
    informative = rng.integers(0, 4, (n, m)).astype(np.float64)
    classes = (informative[:, 2] + informative[:, 5]) % 3
    informative[:, 6] = informative[:, 2]
    informative[:, 0] = 1.0
    problems.append(Problem("duplicate and constant columns", informative, classes, rng.uniform(0.5, 2.0, n), m))
    fractional = rng.uniform(-2.0, 2.0, (n, m))
    problems.append(Problem("fractional values", fractional, np.floor(fractional[:, 1] * 1.5), np.ones(n), 4))
    return problems


SELECTION_PROBLEMS = _selection_problems()
SELECTION_CASES = [(problem, criterion) for problem in SELECTION_PROBLEMS for criterion in TALVEX_FLAGS]


@pytest.fixture(scope="module")
def selection_answers():
    calls = [
        ("WeightedTalvexMex", 2, [[TALVEX_FLAGS[criterion]], [p.k], p.weights, p.features, p.classes])
        for p, criterion in SELECTION_CASES
    ]
    return call_mex_files(calls)


@pytest.mark.parametrize("n_jobs", [1, 3])
@pytest.mark.parametrize(
    "index", range(len(SELECTION_CASES)), ids=[f"{c}: {p.name}" for p, c in SELECTION_CASES]
)
def test_selections_match_the_mex_bit_for_bit(index, n_jobs, selection_answers):
    problem, criterion = SELECTION_CASES[index]
    answer = selection_answers[index]
    assert answer.error == "" and answer.printed == ""
    ours = wi.select(problem.features, problem.classes, problem.k, criterion, problem.weights, n_jobs=n_jobs)
    mex_indices = (answer.outputs[0].ravel() - 1).astype(int).tolist()
    mex_scores = answer.outputs[1].ravel()
    expected = [-1] * problem.k
    if mex_indices and mex_indices[0] >= 0:
        expected[: len(mex_indices)] = mex_indices
        expected = [index if position == 0 or mex_scores[position] != 0 else -1
                    for position, index in enumerate(expected)]
    assert ours.indices.tolist() == expected
    assert bits(ours.scores) == bits(answer.outputs[1])

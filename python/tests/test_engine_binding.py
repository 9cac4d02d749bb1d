"""The binding's selection helpers: the scores of every feature (each entry the bits
of the single measure), the class entropy the selections gate on, the progress
callback of select, column sources, the four criteria without MEX flags, and the
refusals that carry their argument, column and reason."""
from __future__ import annotations

import pickle

import numpy as np
import pytest

from conftest import bits
from weightedinfo import _engine

CRITERIA = dict(_engine.CRITERIA)
KINDS = dict(_engine.MEASURE_KINDS)


def problem(seed, n=400, m=9):
    rng = np.random.default_rng(seed)
    X = rng.integers(0, 4, (n, m)).astype(np.float64)
    X[:, 3] = rng.integers(0, 400, n)
    y = (X[:, 1] + rng.integers(0, 2, n)) % 3
    z = rng.integers(0, 5, n).astype(np.float64)
    return X, y, z


def weight_vectors(n, rng):
    random = rng.uniform(-1.0, 3.0, n)
    with_nan = np.ones(n)
    with_nan[5] = np.nan
    with_inf = np.ones(n)
    with_inf[3], with_inf[9] = np.inf, -np.inf
    return [np.ones(n), random, np.zeros(n), -np.ones(n), with_nan, with_inf]


@pytest.mark.parametrize("n_workers", [1, 3])
def test_feature_scores_are_the_single_measures(n_workers):
    X, y, z = problem(5)
    for weights in weight_vectors(len(y), np.random.default_rng(1)):
        scores = _engine.feature_scores(X, y, None, weights, n_workers)
        given = _engine.feature_scores(X, y, z, weights, n_workers)
        for j in range(X.shape[1]):
            column = np.ascontiguousarray(X[:, j])
            single = _engine.measure(KINDS["mutual_information"], [column, y], ["x", "y"], weights)
            conditional = _engine.measure(
                KINDS["conditional_mutual_information"], [column, y, z], ["x", "y", "z"], weights
            )
            assert bits(scores[j]) == bits(single)
            assert bits(given[j]) == bits(conditional)


def test_class_entropy_is_the_gate_of_select():
    assert _engine.class_entropy(np.array([0.0, 1.0, 0.0, 1.0])) == 1.0
    assert _engine.class_entropy(np.array([2.5, 2.9, 2.1])) == 0.0
    X = np.eye(4)
    with pytest.raises(ValueError, match="y holds one class only"):
        _engine.select(X, np.full(4, 3.0), 1, CRITERIA["jmi"], np.ones(4), 1)


@pytest.mark.parametrize("criterion", ["cmim", "jmi", "condmi", "mrmr"])
def test_progress_reports_every_position_and_its_exception_ends_the_selection(criterion):
    X, y, _ = problem(8)
    weights = np.random.default_rng(2).uniform(0.5, 2.0, len(y))
    calls = []
    indices, scores, picked = _engine.select(X, y, 4, CRITERIA[criterion], weights, 2, lambda *call: calls.append(call))
    assert [call[0] for call in calls] == [0, 1, 2, 3]
    for position, feature, score in calls:
        assert feature == (indices[position] if picked[position] else -1)
        assert bits(score) == bits(scores[position])

    def stop(position, feature, score):
        raise RuntimeError(f"stopped at {position}")

    with pytest.raises(RuntimeError, match="stopped at 0"):
        _engine.select(X, y, 4, CRITERIA[criterion], weights, 1, stop)


def test_progress_names_positions_without_a_pick():
    X = np.array([[0, 1, 0], [1, 1, 1], [0, 0, 1], [1, 0, 0], [0, 1, 1], [1, 1, 0]], dtype=np.float64)
    y = np.array([0, 1, 0, 1, 0, 1], dtype=np.float64)
    calls = []
    _engine.select(X, y, 3, CRITERIA["condmi"], np.ones(6), 1, lambda *call: calls.append(call))
    assert calls == [(0, 0, 1.0), (1, -1, 0.0), (2, -1, 0.0)]


class ColumnSource:
    """Columns handed out on request, in another dtype and layout than X."""

    def __init__(self, X, dtype=np.int16, broken=False):
        self.X = X
        self.dtype = dtype
        self.shape = X.shape
        self.broken = broken
        self.requests = []

    def column_block(self, begin, end):
        self.requests.append((begin, end))
        block = np.asfortranarray(self.X[:, begin:end].astype(self.dtype))
        return block[:, :-1] if self.broken else block


class ChunkedSource(ColumnSource):
    """A column source whose blocks end where its chunks of width columns end (or, with
    stuck, one that ends a block where it begins)."""

    def __init__(self, X, width, stuck=False):
        super().__init__(X)
        self.width = width
        self.stuck = stuck

    def block_end(self, begin, end):
        return begin if self.stuck else min(self.shape[1], (begin // self.width + 1) * self.width)


def test_a_column_source_answers_as_the_array():
    rng = np.random.default_rng(4)
    X = rng.integers(0, 6, (200, 150)).astype(np.float64)
    y = (X[:, 10] + X[:, 140]) % 4
    weights = rng.uniform(0.5, 2.0, 200)
    source = ColumnSource(X)
    for criterion in CRITERIA.values():
        expected = _engine.select(X, y, 5, criterion, weights, 1)
        actual = _engine.select(source, y, 5, criterion, weights, 2)
        assert actual[0].tolist() == expected[0].tolist()
        assert bits(actual[1]) == bits(expected[1])
    assert max(end - begin for begin, end in source.requests) < X.shape[1]
    chunked = ChunkedSource(X, 37)
    for workers in (1, 3):
        actual = _engine.select(chunked, y, 5, CRITERIA["jmi"], weights, workers)
        assert bits(actual[1]) == bits(_engine.select(X, y, 5, CRITERIA["jmi"], weights, 1)[1])
    assert sorted(set(chunked.requests)) == [(0, 37), (37, 74), (74, 111), (111, 148), (148, 150)]
    assert bits(_engine.feature_scores(source, y, None, weights, 1)) == bits(
        _engine.feature_scores(X, y, None, weights, 1)
    )


def test_column_source_refusals():
    X = np.zeros((10, 40))
    X[:, 33] = np.arange(10)
    X[0, 33] = np.inf
    y = np.arange(10.0) % 2
    with pytest.raises(ValueError, match="X, column 33: Too many states"):
        _engine.select(ColumnSource(X, np.float64), y, 2, CRITERIA["jmi"], np.ones(10), 1)
    with pytest.raises(ValueError, match=r"column_block\(0, 40\) must return an array of shape \(10, 40\)"):
        _engine.select(ColumnSource(X, np.float64, broken=True), y, 2, CRITERIA["jmi"], np.ones(10), 1)
    with pytest.raises(ValueError, match=r"block_end\(0, 40\) must lie above 0 and at most 40, got 0"):
        _engine.select(ChunkedSource(X, 4, stuck=True), y, 2, CRITERIA["jmi"], np.ones(10), 1)
    with pytest.raises(ValueError, match="X must be two-dimensional"):
        _engine.select(object(), y, 2, CRITERIA["jmi"], np.ones(10), 1)
    with pytest.raises(TypeError, match="unsupported element type"):
        _engine.select(np.full((10, 2), "a"), y, 2, CRITERIA["jmi"], np.ones(10), 1)
    nested = [[0.0, 1.0], [1.0, 0.0], [0.0, 0.0], [1.0, 1.0]]
    expected = _engine.select(np.array(nested), np.array([0.0, 1.0, 0.0, 1.0]), 2, CRITERIA["jmi"], np.ones(4), 1)
    actual = _engine.select(nested, np.array([0.0, 1.0, 0.0, 1.0]), 2, CRITERIA["jmi"], np.ones(4), 1)
    assert actual[0].tolist() == expected[0].tolist() and bits(actual[1]) == bits(expected[1])


def _with_nan(X, column):
    bad = X.copy()
    bad[0, column] = np.nan
    return bad


_X, _Y, _ = problem(4, n=60, m=5)


@pytest.mark.parametrize(
    "call, kind, argument, column, reason",
    [
        (lambda: _engine.select(_with_nan(_X, 3), _Y, 2, CRITERIA["jmi"], np.ones(60), 2),
         _engine.TooManyStatesError, "X", 3, "Too many states"),
        (lambda: _engine.SelectionBlock(_with_nan(_X, 1), 20, _Y, np.ones(60), CRITERIA["cmim"], 2, 1),
         _engine.TooManyStatesError, "X", 21, "Too many states"),
        (lambda: _engine.feature_scores(_X, _Y, np.where(_Y > 0, np.inf, 0.0), np.ones(60), 1),
         _engine.TooManyStatesError, "given", None, "Too many states"),
        (lambda: _engine.measure(KINDS["entropy"], [np.array([np.nan, 0.0])], ["x"], np.ones(2)),
         _engine.TooManyStatesError, "x", None, "Too many states"),
        (lambda: _engine.state_count(np.array([0.0, 3e9])), _engine.TooManyStatesError, "x", None, "Too many states"),
        (lambda: _engine.select(_X, np.zeros(60), 2, CRITERIA["mim"], np.ones(60), 1),
         _engine.OneClassError, "y", None, "y holds one class only"),
        (lambda: _engine.select(_X.astype(np.complex128), _Y, 2, CRITERIA["jmi"], np.ones(60), 1),
         _engine.ArgumentTypeError, "X", None, "unsupported element type complex128"),
    ],
    ids=["select", "block", "given", "measure", "state count", "one class", "element type"],
)
def test_refusals_carry_their_facts_and_travel_intact(call, kind, argument, column, reason):
    with pytest.raises(kind) as raised:
        call()
    error = raised.value
    assert isinstance(error, TypeError if kind is _engine.ArgumentTypeError else ValueError)
    assert (error.argument, error.column) == (argument, column)
    assert error.reason.startswith(reason) and str(error).endswith(error.reason)
    prefix = argument if column is None else f"{argument}, column {column}"
    assert str(error) == (error.reason if kind is _engine.OneClassError else f"{prefix}: {error.reason}")
    copy = pickle.loads(pickle.dumps(error))  # as a cluster sends it from a worker
    assert type(copy) is kind
    assert (str(copy), copy.argument, copy.column, copy.reason) == (str(error), argument, column, error.reason)


def test_state_count_is_the_number_of_distinct_floors():
    assert _engine.state_count(np.array([2.0, 2.5, 2.9, 7.1, -1.5])) == 3
    assert _engine.state_count(np.array([np.nan, -np.inf, -5.0])) == 2
    assert _engine.state_count(np.arange(10, dtype=np.int16)) == 10

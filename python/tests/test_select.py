"""select: known selections, the no-pick rules, bit-identical answers for every
n_jobs and input layout, refusals naming the argument, and Ctrl-C."""
from __future__ import annotations

import _thread
import threading

import numpy as np
import pandas as pd
import pytest

import weightedinfo as wi
from conftest import bits

# Feature 0 copies the class.
F = np.array([[0, 1, 0], [1, 1, 1], [0, 0, 1], [1, 0, 0], [0, 1, 1], [1, 1, 0]], dtype=np.float64)
C = np.array([0, 1, 0, 1, 0, 1], dtype=np.float64)
CRITERIA = ["cmim", "jmi", "disr", "condmi"]


@pytest.mark.parametrize(
    "criterion, indices, scores",
    [
        ("cmim", [0, 0], [1.0, 0.0]),  # no second pick: the position reads 0, scoring 0
        ("jmi", [0, 1], [1.0, 1.0]),
        ("disr", [0, 1], [1.0, 0.521296028614320]),
        ("condmi", [0], [1.0, 0.0]),  # stops: nothing adds information given feature 0
    ],
)
def test_known_selections(criterion, indices, scores):
    selection = wi.select(F, C, 2, criterion)
    assert selection.indices.tolist() == indices
    assert selection.scores.tolist() == pytest.approx(scores, abs=1e-15)


@pytest.mark.parametrize(
    "criterion, indices",
    [("cmim", [-1, 0, 0]), ("jmi", [-1, -1, -1]), ("disr", [-1, -1, -1]), ("condmi", [])],
)
def test_a_first_pick_that_finds_no_feature(criterion, indices):
    # One NaN weight makes every weighted mutual information NaN.
    weights = np.ones(6)
    weights[2] = np.nan
    selection = wi.select(F, C, 3, criterion, weights=weights)
    assert selection.indices.tolist() == indices
    assert selection.scores.tolist() == [0.0, 0.0, 0.0]


def _problem(seed, n=600, m=40):
    rng = np.random.default_rng(seed)
    X = rng.integers(0, 6, (n, m))
    y = (X[:, 3] + X[:, 17] + rng.integers(0, 2, n)) % 4
    return X, y, rng.uniform(0.1, 4.0, n)


@pytest.mark.parametrize("criterion", CRITERIA)
def test_every_n_jobs_gives_the_same_bits(criterion):
    X, y, w = _problem(7)
    reference = wi.select(X, y, 12, criterion, weights=w, n_jobs=1)
    for n_jobs in (2, 5, -1, None):
        other = wi.select(X, y, 12, criterion, weights=w, n_jobs=n_jobs)
        assert other.indices.tolist() == reference.indices.tolist(), n_jobs
        assert bits(other.scores) == bits(reference.scores), n_jobs


@pytest.mark.parametrize(
    "layout",
    [
        lambda X: np.asfortranarray(X),
        lambda X: X.astype(np.uint8),
        lambda X: X.astype(np.float32) + np.float32(0.5),
        lambda X: X.astype(bool) if X.max() <= 1 else X.astype(np.int16),
        lambda X: pd.DataFrame(X),
        lambda X: np.repeat(X, 2, axis=1)[:, ::2],
        lambda X: X[::-1].copy()[::-1],
        lambda X: X.tolist(),
    ],
    ids=["Fortran order", "uint8", "float32 fractions", "int16", "DataFrame", "every other column", "negative stride",
         "nested lists"],
)
def test_every_layout_gives_the_same_bits(layout):
    X, y, w = _problem(11)
    reference = wi.select(X.astype(np.float64), y, 8, "jmi", weights=w)
    other = wi.select(layout(X), pd.Series(y), 8, "jmi", weights=w)
    assert other.indices.tolist() == reference.indices.tolist()
    assert bits(other.scores) == bits(reference.scores)


def test_weights_change_the_selection_and_default_to_ones():
    X, y, _ = _problem(3)
    ones = wi.select(X, y, 5, "cmim", weights=np.ones(len(y)))
    unweighted = wi.select(X, y, 5, "cmim")
    assert bits(unweighted.scores) == bits(ones.scores)
    weights = np.where(y == 0, 25.0, 1.0)
    assert bits(wi.select(X, y, 5, "cmim", weights=weights).scores) != bits(ones.scores)


@pytest.mark.parametrize(
    "arguments, error, fragment",
    [
        (dict(X=C), ValueError, "X must be two-dimensional"),
        (dict(X=np.zeros((0, 3))), ValueError, "X must hold at least one sample and one feature"),
        (dict(X=np.zeros((6, 0))), ValueError, "X must hold at least one sample and one feature"),
        (dict(y=C[:5]), ValueError, "y must hold one class label per sample of X (6), got 5"),
        (dict(y=F), ValueError, "y must be one-dimensional"),
        (dict(k=0), ValueError, "k must lie between 1 and the number of features (3), got 0"),
        (dict(k=4), ValueError, "got 4"),
        (dict(k=2.5), TypeError, "k must be an integer"),
        (
            dict(criterion="relief"),
            ValueError,
            'criterion must be one of "cmim", "jmi", "disr", "condmi", "mim", "mrmr", "jmim", "njmim"',
        ),
        (dict(criterion="JMI"), ValueError, "criterion must be one of"),
        (dict(y=np.full(6, 2.5)), ValueError, "y holds one class only"),
        (dict(y=[2.0, 2.5, 2.9, 2.1, 2.2, 2.3]), ValueError, "y holds one class only"),
        (dict(weights=np.ones(5)), ValueError, "weights must hold one weight per sample (6), got 5"),
        (dict(n_jobs=0), ValueError, "n_jobs must not be 0"),
        (dict(n_jobs=1.5), TypeError, "n_jobs must be an integer"),
        (dict(X=np.where(F == 1, np.nan, F)), ValueError, "X, column 0: Too many states"),
        (dict(y=np.where(C == 1, np.inf, C)), ValueError, "y: Too many states"),
        (dict(X=F.astype(complex)), TypeError, "X must hold booleans"),
    ],
    ids=["1-D X", "no samples", "no features", "short y", "2-D y", "k 0", "k above", "k float", "unknown criterion",
         "criterion case", "one class", "one floored class", "short weights", "n_jobs 0", "n_jobs float", "NaN in X",
         "infinity in y", "complex X"],
)
def test_bad_input_raises_naming_the_argument(arguments, error, fragment):
    call = dict(X=F, y=C, k=2, criterion="jmi")
    call.update(arguments)
    with pytest.raises(error) as raised:
        wi.select(**call)
    assert fragment in str(raised.value)


@pytest.mark.parametrize("n_jobs", [1, -1])
def test_ctrl_c_stops_a_long_selection(n_jobs):
    # A selection of many seconds; the interrupt comes from another thread, which can
    # run only because the call released the GIL, and ends the call between positions.
    rng = np.random.default_rng(0)
    X = rng.integers(0, 10, (20000, 600), dtype=np.uint8)
    y = rng.integers(0, 3, 20000)
    timer = threading.Timer(0.2, _thread.interrupt_main)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            wi.select(X, y, 600, "jmi", n_jobs=n_jobs)
    finally:
        timer.cancel()
        timer.join()

"""discretize and the selector's bins: equal-frequency and equal-width cuts, ties in
one bin, few distinct values kept apart, whole numbers kept, categories untouched,
and refusals naming the column."""
from __future__ import annotations

import subprocess
import sys

import numpy as np
import pandas as pd
import pytest
from scipy import sparse

import weightedinfo as wi
from conftest import REPO_ROOT, bits


@pytest.mark.parametrize(
    "column, strategy, n_bins, states",
    [
        (np.arange(12) * 0.5 + 0.25, "quantile", 3, [0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2]),
        (np.array([0.0, 0.1, 0.2, 0.3, 9.0, 10.0]), "uniform", 2, [0, 0, 0, 0, 1, 1]),
        (np.array([0.1, 0.1, 0.1, 0.1, 0.1, 0.2, 0.3, 0.4]), "quantile", 2, [0, 0, 0, 0, 0, 1, 1, 1]),  # ties
        (np.array([0.2, 0.7, 0.2, 0.7, 3.5]), "quantile", 3, [0, 1, 0, 1, 2]),  # few values: one state each
        (np.array([5.0, 5.0, 5.0]), "uniform", 4, [0, 0, 0]),
        (np.arange(30.0) % 5, "auto", 4, [0, 1, 2, 3, 4] * 6),  # whole numbers of few values kept as they are
        (np.arange(30.0), "auto", 3, [0] * 10 + [1] * 10 + [2] * 10),  # more than sqrt(30) values: cut
        (np.arange(30), "quantile", 3, [0] * 10 + [1] * 10 + [2] * 10),
        (np.array([-2.5, -1.5, -0.5, 0.5]), "auto", 2, [0, 0, 1, 1]),
    ],
    ids=["quantile", "uniform", "ties share a bin", "few distinct values", "constant", "auto keeps integers",
         "auto cuts integers of many values", "quantile cuts integers", "auto cuts fractions"],
)
def test_bins_of_one_column(column, strategy, n_bins, states):
    assert wi.discretize(column.reshape(-1, 1), n_bins=n_bins, strategy=strategy)[:, 0].tolist() == states


def test_frames_keep_their_columns_and_categories():
    frame = pd.DataFrame({
        "city": ["Rome", "Oslo", "Lima", "Oslo"],
        "grade": pd.Categorical(["b", "a", "b", "c"], categories=["c", "b", "a"]),
        "value": [0.5, 1.5, 2.5, 3.5],
    }, index=[10, 11, 12, 13])
    states = wi.discretize(frame, n_bins=2)
    assert states.columns.tolist() == ["city", "grade", "value"] and states.index.tolist() == [10, 11, 12, 13]
    assert states["city"].tolist() == [2, 1, 0, 1]  # sorted order
    assert states["grade"].tolist() == [1, 2, 1, 0]  # the categories' order
    assert states["value"].tolist() == [0, 0, 1, 1]


def test_sparse_input_gives_sparse_states_with_zero_in_state_zero():
    matrix = sparse.csr_matrix(np.array([[0.0, 1.25], [0.0, 0.0], [3.5, 0.0], [0.0, 2.75], [-1.5, 0.0]]))
    states = wi.discretize(matrix, n_bins=3)
    # Column 0 bins -1.5, 0 and 3.5 as 0, 1 and 2: less zero's bin, -1, 0 and 1.
    assert states.format == "csr" and states.toarray().tolist() == [[0, 1], [0, 0], [1, 0], [0, 2], [-1, 0]]
    assert states.nnz == 4


@pytest.mark.parametrize(
    "X, arguments, error, fragment",
    [
        (np.array([[0.5, np.nan], [1.5, 2.0]]), {}, ValueError, r"X, column 1 holds 1 NaN or infinite values"),
        (pd.DataFrame({"a": [0.5, 1.5], "b": ["x", None]}), {}, ValueError, r"X, column 1 \('b'\) has 1 missing"),
        (np.ones((3, 2)), {"strategy": "none"}, ValueError, "the binning strategy must be one of"),
        (np.ones((3, 2)), {"n_bins": 1}, ValueError, "n_bins must be at least 2"),
        (np.ones((3, 2)), {"n_bins": 2**31}, ValueError, r"n_bins must be at most 2147483647 \(2\*\*31 - 1\), got 2147483648"),
        (np.ones((3, 2)), {"n_bins": 10**12}, ValueError, "n_bins must be at most 2147483647"),
        (np.ones((3, 2)), {"n_bins": 2.0}, TypeError, "n_bins must be an integer"),
        (np.ones((3, 2)), {"strategy": None}, TypeError, "the binning strategy must be a string, .* got None"),
        (np.ones(3), {}, ValueError, "X must be two-dimensional"),
    ],
    ids=["NaN", "missing string", "unknown strategy", "one bin", "2**31 bins", "10**12 bins", "bins not a count", "strategy not a string", "1-D"],
)
def test_refusals_name_the_column(X, arguments, error, fragment):
    with pytest.raises(error, match=fragment):
        wi.discretize(X, **arguments)


def test_binned_data_selects_without_warnings(recwarn):
    rng = np.random.default_rng(3)
    X = rng.random((400, 6))
    y = (X[:, 2] > 0.5).astype(int)
    assert wi.select(wi.discretize(X), y, 1).indices.tolist() == [2]
    assert not [w for w in recwarn if issubclass(w.category, wi.FloorRuleWarning)]


def test_the_digits_example_refuses_a_digit_that_is_not_one(tmp_path):
    picture = tmp_path / "digits.png"
    completed = subprocess.run(
        [sys.executable, str(REPO_ROOT / "examples" / "digits_python.py"), "--digit", "12", "--output", str(picture)],
        capture_output=True, text=True,
    )
    assert completed.returncode == 2
    assert "--digit must be a digit from 0 to 9, got 12" in completed.stderr
    assert not picture.exists()


# The engine's bins against the plain version: today's Python code, kept in the package
# as weightedinfo.binning.learn_column_bins (and used by the cluster's workers).

def _plain_cuts(X, strategy, n_bins):
    from weightedinfo.binning import learn_column_bins

    return [learn_column_bins(np.ascontiguousarray(X[:, j]), False, strategy, n_bins).cuts for j in range(X.shape[1])]


def _edge_bits(edges):
    # The sign of a zero cut follows the sort numpy happens to use; a cut at zero is +0.0.
    return [None if cuts is None else (np.asarray(cuts, dtype=np.float64) + 0.0).view(np.uint64).tolist()
            for cuts in edges]


def _seeded_table(n, seed):
    """Columns of many shapes: continuous, ties on a cut, constant, two values, heavy
    duplicates, whole numbers around the auto limit, denormals, signed zeros, huge
    magnitudes, outliers, sorted."""
    rng = np.random.default_rng(seed)
    normal = rng.normal(size=n)
    columns = [
        normal,
        np.where(rng.random(n) < 0.5, 0.5, rng.random(n)),
        np.full(n, 7.25),
        np.where(rng.random(n) < 0.3, -1.5, 2.5),
        0.25 * rng.integers(0, 13, n),
        rng.integers(-20, 20, n).astype(np.float64),
        rng.integers(0, 5000, n).astype(np.float64),
        rng.integers(0, max(2, int(np.sqrt(n)) + 1), n).astype(np.float64),
        5e-324 * rng.integers(0, 200, n),
        rng.choice([-0.0, 0.0, -1.0, 1.0, 0.5, -0.5, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0], n),
        np.where(rng.random(n) < 0.02, np.sign(normal) * 1.7e308, normal * 1e300),
        np.where(rng.random(n) < 0.001, 1e9, 1.0) * rng.exponential(size=n),
        np.where(rng.random(n) < 0.7, 3.0, 3.0 * rng.random(n)),
        np.sort(normal),
    ]
    return np.column_stack(columns)


@pytest.mark.parametrize("n", [7, 50, 1000, 1024, 6000])
def test_engine_bins_equal_the_plain_version_bit_for_bit(n):
    X = _seeded_table(n, seed=n)
    y = (X[:, 0] > 0).astype(int) + (np.arange(n) % 2)
    for strategy in ("auto", "quantile", "uniform"):
        for n_bins in (2, 3, 10, 64, 300):
            plain = _edge_bits(_plain_cuts(X, strategy, n_bins))
            for layout in (X, np.asfortranarray(X)):
                fitted = wi.WeightedFeatureSelector(2, binning=strategy, n_bins=n_bins).fit(layout, y)
                assert _edge_bits(fitted.bin_edges_) == plain, (strategy, n_bins)
            if strategy != "auto":
                states = wi.discretize(X, n_bins=n_bins, strategy=strategy)
                assert states.dtype == np.int32 and states.flags.c_contiguous
                for j, cuts in enumerate(_plain_cuts(X, strategy, n_bins)):
                    assert np.array_equal(states[:, j], np.searchsorted(cuts, X[:, j], side="right")), j


@pytest.mark.parametrize("dtype", [np.int8, np.uint8, np.int16, np.int32, np.int64, np.uint64, np.float32])
def test_engine_bins_of_other_types_equal_the_plain_version(dtype):
    rng = np.random.default_rng(3)
    n = 3000
    if np.dtype(dtype).kind == "f":
        X = rng.normal(size=(n, 4)).astype(dtype)
    else:
        high = min(np.iinfo(dtype).max, 10**6)
        low = max(np.iinfo(dtype).min, -(10**6))
        X = np.column_stack([rng.integers(low, high, n), rng.integers(0, 40, n), rng.integers(0, 100, n),
                             rng.integers(0, 3, n)]).astype(dtype)
    y = rng.integers(0, 3, n)
    for strategy in ("auto", "quantile", "uniform"):
        fitted = wi.WeightedFeatureSelector(2, binning=strategy, n_bins=10).fit(X, y)
        assert _edge_bits(fitted.bin_edges_) == _edge_bits(_plain_cuts(X, strategy, 10)), strategy


def test_64_bit_integers_beyond_doubles_are_binned_the_plain_way():
    X = np.array([[2**62 + i, i % 3] for i in range(40)], dtype=np.int64)
    y = np.arange(40) % 2
    fitted = wi.WeightedFeatureSelector(1, binning="quantile", n_bins=4).fit(X, y)
    assert _edge_bits(fitted.bin_edges_) == _edge_bits(_plain_cuts(X, "quantile", 4))


def test_fit_selects_and_scores_on_the_engine_bins_as_on_the_plain_ones():
    from weightedinfo import _engine
    from weightedinfo._inputs import feature_matrix
    from weightedinfo.binning import binned_input, learn_bins

    X = _seeded_table(4000, seed=11)
    rng = np.random.default_rng(11)
    y = (X[:, 0] + rng.normal(size=4000) > 0).astype(int) + (X[:, 4] > 1)
    w = rng.random(4000) * 2
    for criterion in ("jmi", "cmim", "mim", "condmi"):
        for n_jobs in (1, 3):
            fitted = wi.WeightedFeatureSelector(5, criterion, n_jobs=n_jobs, tolerance=0.0).fit(X, y, sample_weight=w)
            features = feature_matrix(X, "X", refuse_missing=True)
            states = binned_input(features, learn_bins(features, "auto", 10))
            labels = np.unique(y, return_inverse=True)[1].astype(np.int32)
            indices, expected = _engine.select(states, labels, 5, dict(_engine.CRITERIA)[criterion], w, 1, None)[:2]
            plain_scores = _engine.feature_scores(states, labels, None, w, 1)
            picked = fitted.selected_features_.size
            assert picked > 0 and fitted.selected_features_.tolist() == indices[:picked].tolist()
            assert np.asarray(fitted.selection_scores_).view(np.uint64).tolist() == \
                expected[:picked].view(np.uint64).tolist()
            assert fitted.scores_.view(np.uint64).tolist() == plain_scores.view(np.uint64).tolist()


def test_the_engine_refuses_nan_and_infinity_as_the_plain_version_does():
    X = np.random.default_rng(0).normal(size=(2000, 3))
    X[700, 1] = np.inf
    X[900, 1] = np.nan
    X[5, 2] = np.nan
    for run in (lambda: wi.discretize(X), lambda: wi.WeightedFeatureSelector(2, n_jobs=2).fit(X, np.arange(2000) % 2)):
        with pytest.raises(ValueError, match=r"X, column 1 holds 2 NaN or infinite values \(the first, infinity, in "
                                             r"row 700\): they have no bin and no state"):
            run()


@pytest.mark.parametrize("load", ["load_breast_cancer", "load_wine", "load_digits", "load_iris"])
def test_the_readme_data_sets_give_the_plain_bins_picks_and_scores(load):
    import sklearn.datasets

    from weightedinfo import _engine
    from weightedinfo._inputs import feature_matrix
    from weightedinfo.binning import binned_input, learn_bins

    X, y = getattr(sklearn.datasets, load)(return_X_y=True)
    weights = np.where(y == 0, 3.0, 1.0)
    labels = np.unique(y, return_inverse=True)[1].astype(np.int32)
    k = min(5, X.shape[1])
    for strategy in ("auto", "quantile", "uniform"):
        fitted = wi.WeightedFeatureSelector(k, "cmim", binning=strategy, tolerance=0.0).fit(X, y, sample_weight=weights)
        features = feature_matrix(X, "X", refuse_missing=True)
        bins = learn_bins(features, strategy, 10)
        assert _edge_bits(fitted.bin_edges_) == _edge_bits([column.cuts for column in bins])
        states = binned_input(features, bins)
        indices, scores = _engine.select(states, labels, k, dict(_engine.CRITERIA)["cmim"], weights, 1, None)[:2]
        picked = fitted.selected_features_.size
        assert fitted.selected_features_.tolist() == indices[:picked].tolist()
        assert bits(fitted.selection_scores_) == bits(scores[:picked])
        assert bits(fitted.scores_) == bits(_engine.feature_scores(states, labels, None, weights, 1))


def _plain_discretize(X, n_bins, strategy):
    """discretize as the package's Python binning computes it."""
    from weightedinfo._inputs import feature_matrix
    from weightedinfo.binning import binned_input, learn_bins

    features = feature_matrix(X, "X", refuse_missing=True)
    source = binned_input(features, learn_bins(features, strategy, n_bins))
    if isinstance(source, np.ndarray):
        return X.copy() if isinstance(X, pd.DataFrame) else np.array(source, copy=True)
    if isinstance(X, pd.DataFrame):
        frame = pd.DataFrame({j: source.column_block(j, j + 1)[:, 0] for j in range(X.shape[1])}, index=X.index)
        frame.columns = X.columns
        return frame
    return source.column_block(0, features.shape[1])


@pytest.mark.parametrize("strategy", ["auto", "quantile", "uniform"])
def test_discretize_of_frames_objects_and_sparse_input_equals_the_plain_version(strategy):
    rng = np.random.default_rng(12)
    n = 1500
    frame = pd.DataFrame({
        "level": rng.normal(size=n),
        "count": rng.integers(0, 7, n),
        "many": rng.integers(0, 900, n),
        "flag": rng.random(n) < 0.3,
        "kind": pd.Categorical(rng.choice(["a", "b", "c"], n)),
        "name": rng.choice(["x", "y"], n),
    }, index=pd.RangeIndex(5, 5 + n))
    objects = frame[["level", "name", "count"]].to_numpy(dtype=object)
    matrix = sparse.random(n, 12, density=0.2, format="csr", random_state=3)
    for X in (frame, frame[["count", "flag"]], objects, matrix):
        plain_input = X.toarray() if sparse.issparse(X) else X
        got, expected = wi.discretize(X, n_bins=5, strategy=strategy), _plain_discretize(plain_input, 5, strategy)
        if isinstance(X, pd.DataFrame):
            assert list(got.dtypes) == list(expected.dtypes) and got.index.equals(expected.index)
            assert got.equals(expected)
        elif sparse.issparse(X):
            # The same states less zero's bin, zero implied (every column has zeros).
            zero_bins = expected[np.asarray(X.toarray() == 0).argmax(axis=0), np.arange(X.shape[1])]
            assert got.format == X.format and np.array_equal(got.toarray(), expected - zero_bins)
        else:
            assert got.dtype == expected.dtype and np.array_equal(got, expected)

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
from conftest import REPO_ROOT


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

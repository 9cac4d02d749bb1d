"""Byte columns (uint8, bool) whose values are compact labels already are read in place:
the same bits as the same values in any other type or layout, and the input untouched."""
from __future__ import annotations

import numpy as np
import pytest

import weightedinfo as wi
from conftest import bits


def _columns(n: int) -> np.ndarray:
    rng = np.random.default_rng(5)
    return np.column_stack([
        rng.integers(0, 4, n),  # compact: 0..3 all present
        rng.integers(0, 2, n),  # compact: two states
        2 * rng.integers(0, 3, n),  # 0, 2, 4: states absent between
        1 + rng.integers(0, 3, n),  # 1..3: no 0
        np.zeros(n, dtype=int),  # one state
        rng.integers(0, 256, n),  # every byte value
    ]).astype(np.uint8)


@pytest.mark.parametrize("criterion", ["mim", "cmim", "jmi", "condmi"])
def test_bytes_read_in_place_give_the_bits_of_other_types(criterion):
    X = np.asfortranarray(_columns(3000))
    y = (X[:, 0] + X[:, 3]) % 3
    w = np.random.default_rng(6).random(3000)
    before = X.copy()
    expected = wi.select(X.astype(np.int64), y, 4, criterion, w)
    for layout in (X, np.ascontiguousarray(X)):
        got = wi.select(layout, y, 4, criterion, w, n_jobs=2)
        assert got.indices.tolist() == expected.indices.tolist()
        assert bits(got.scores) == bits(expected.scores)
        assert bits(wi.mutual_information_scores(layout, y, w)) == bits(
            wi.mutual_information_scores(X.astype(np.int64), y, w))
    fitted = wi.WeightedFeatureSelector(4, criterion, tolerance=0.0).fit(X, y, sample_weight=w)
    plain = wi.WeightedFeatureSelector(4, criterion, tolerance=0.0).fit(X.astype(np.int64), y, sample_weight=w)
    assert bits(fitted.scores_) == bits(plain.scores_)
    assert fitted.selected_features_.tolist() == plain.selected_features_.tolist()
    assert np.array_equal(X, before)


def test_bool_columns_in_place():
    rng = np.random.default_rng(7)
    X = np.asfortranarray(rng.random((500, 3)) < [0.5, 1.0, 0.1])
    y = X[:, 0].astype(int) + rng.integers(0, 2, 500)
    assert bits(wi.mutual_information_scores(X, y)) == bits(wi.mutual_information_scores(X.astype(np.int8), y))

"""A scikit-learn feature selector on the weighted selection."""
from __future__ import annotations

import warnings
from typing import Any, Optional

import numpy as np
from numpy.typing import ArrayLike
from sklearn.base import BaseEstimator
from sklearn.feature_selection import SelectorMixin
from sklearn.utils.validation import _check_sample_weight, check_is_fitted

from ._inputs import count_argument, worker_count
from .selection import Criterion, criterion_code, select


class WeightedFeatureSelector(SelectorMixin, BaseEstimator):
    """Greedy feature selection by weighted information, with sample weights.

    Selects features one position at a time by weighted CMIM, JMI, DISR or
    conditional mutual information against the class labels, every sample counted
    with its weight (:func:`weightedinfo.select` does the work).

    Parameters
    ----------
    n_features_to_select : int, default=10
        How many positions to fill. When X has fewer features, every one of its
        features is ranked instead (with a warning).
    criterion : {"cmim", "jmi", "disr", "condmi"}, default="jmi"
        The selection criterion.
    n_jobs : int or None, default=1
        Threads that score the candidates (-1: every core). The selection is bit for
        bit the same for every value.

    Attributes
    ----------
    selected_features_ : ndarray of int
        The selected column indices in order of selection. Only real picks are
        kept: a position at which no feature adds information (its score is 0)
        ends the list, so it may be shorter than n_features_to_select.
    selection_scores_ : ndarray of float64
        The score with which each of ``selected_features_`` was selected.
    n_features_in_ : int
        Number of features seen during fit.
    feature_names_in_ : ndarray of str
        Names of the features seen during fit, when X has string column names
        (a pandas DataFrame).

    Notes
    -----
    X and y are discretised by the floor rule of :func:`weightedinfo.select`: each
    value's floor is a state, so continuous features should be binned first. y may
    also hold strings or other labels, which are numbered in sorted order. NaN and
    infinite values in X, y or sample_weight raise ValueError, scikit-learn's
    convention (the floor rule would lump them into one state).

    Examples
    --------
    >>> from sklearn.datasets import load_digits
    >>> X, y = load_digits(return_X_y=True)
    >>> selector = WeightedFeatureSelector(n_features_to_select=5).fit(X, y)
    >>> selector.transform(X).shape
    (1797, 5)
    """

    def __init__(self, n_features_to_select: int = 10, criterion: Criterion = "jmi", n_jobs: Optional[int] = 1):
        self.n_features_to_select = n_features_to_select
        self.criterion = criterion
        self.n_jobs = n_jobs

    def fit(self, X: ArrayLike, y: ArrayLike, sample_weight: Optional[ArrayLike] = None) -> "WeightedFeatureSelector":
        """Select the features of X against y.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Training features; any numeric dtype, finite values.
        y : array-like of shape (n_samples,)
            Class labels.
        sample_weight : array-like of shape (n_samples,), optional
            One weight per sample, used as given (not normalised); every weight 1
            when omitted. A weight of 0 does not remove a sample: it still counts
            in the probabilities, only its weight is 0.

        Returns
        -------
        self : WeightedFeatureSelector
            The fitted selector.

        Raises
        ------
        ValueError
            For wrong shapes or lengths, NaN or infinite values, an unknown
            criterion, a count below 1, or class labels of one class only.
        TypeError
            When n_features_to_select or n_jobs is not an integer.
        """
        criterion_code(self.criterion)
        requested = count_argument(self.n_features_to_select, "n_features_to_select")
        if requested < 1:
            raise ValueError(f"n_features_to_select must be at least 1, got {requested}")
        workers = worker_count(self.n_jobs)
        X, y = self._validate_data(X, y, dtype="numeric", force_all_finite=True, y_numeric=False)
        weights = _check_sample_weight(sample_weight, X, dtype=np.float64)
        if y.dtype.kind not in "biuf":
            y = np.unique(y, return_inverse=True)[1]
        k = requested
        if k > self.n_features_in_:
            warnings.warn(
                f"n_features_to_select={requested} is above the {self.n_features_in_} features of X: "
                "every feature is ranked",
                UserWarning,
            )
            k = self.n_features_in_
        indices, scores = select(X, y, k, self.criterion, weights=weights, n_jobs=workers)
        picked = _real_picks(indices, scores)
        self.selected_features_ = indices[:picked].astype(np.intp)
        self.selection_scores_ = scores[:picked].copy()
        return self

    def _get_support_mask(self) -> np.ndarray:
        check_is_fitted(self)
        mask = np.zeros(self.n_features_in_, dtype=bool)
        mask[self.selected_features_] = True
        return mask

    def _more_tags(self) -> dict[str, Any]:
        # The selection ranks features against class labels, so y is required; NaN and
        # infinite values are refused rather than lumped into one state. Every common
        # check applies as it stands: check_sample_weights_invariance passes with
        # kind="zeros" too, because its data has fewer features than the default
        # n_features_to_select, although a sample of weight 0 is not the same as a
        # sample left out (it still counts in the probabilities).
        return {"requires_y": True, "allow_nan": False}


def _real_picks(indices: np.ndarray, scores: np.ndarray) -> int:
    """How many leading positions hold a real pick: the first unless it is -1, and
    then every position up to the first that scores 0 or less (no later position
    picks anything once one has not)."""
    if indices.size == 0 or indices[0] < 0:
        return 0
    later = np.flatnonzero(~(scores[1 : indices.size] > 0))
    return 1 + (int(later[0]) if later.size else indices.size - 1)

"""Weighted greedy feature selection: CMIM, JMI, DISR and CondMI."""
from __future__ import annotations

from typing import Literal, NamedTuple, Optional

import numpy as np
from numpy.typing import ArrayLike

from . import _engine
from ._inputs import count_argument, feature_matrix, variable, weight_vector, worker_count

Criterion = Literal["cmim", "jmi", "disr", "condmi", "mim", "mrmr", "jmim", "njmim"]

CRITERIA = dict(_engine.CRITERIA)
"""The criteria by name: "cmim", "jmi", "disr" and "condmi"."""


class Selection(NamedTuple):
    """The outcome of :func:`select`.

    Attributes
    ----------
    indices : ndarray of int32
        The selected columns of X, 0-based, in order of selection: k entries, or
        for "condmi" only those selected before the selection stopped.
    scores : ndarray of float64 of shape (k,)
        The score with which each of the k positions was decided; 0 for a position
        without a pick.
    """

    indices: np.ndarray
    scores: np.ndarray


def criterion_code(criterion: str) -> int:
    """The engine's number of a criterion name; ValueError naming the choices."""
    if not isinstance(criterion, str) or criterion not in CRITERIA:
        choices = ", ".join(f'"{name}"' for name in CRITERIA)
        raise ValueError(f"criterion must be one of {choices}, got {criterion!r}")
    return CRITERIA[criterion]


def select(
    X: ArrayLike,
    y: ArrayLike,
    k: int,
    criterion: Criterion = "jmi",
    weights: Optional[ArrayLike] = None,
    n_jobs: Optional[int] = 1,
) -> Selection:
    """Select k features of X against the class labels y under per-sample weights.

    Parameters
    ----------
    X : array-like of shape (n_samples, n_features)
        The features, one column each. Any numeric dtype and memory layout (C or
        Fortran order, views, pandas DataFrames) is read in place.
    y : array-like of shape (n_samples,)
        The class labels.
    k : int
        How many positions to fill, 1 to n_features.
    criterion : {"cmim", "jmi", "disr", "condmi", "mim", "mrmr", "jmim", "njmim"}, default="jmi"
        Weighted conditional mutual information maximisation, joint mutual
        information, double input symmetrical relevance, conditional mutual
        information given every feature selected so far, mutual information
        maximisation, minimum redundancy maximum relevance, joint mutual information
        maximisation, or its normalised form.
    weights : array-like of shape (n_samples,), optional
        One weight per sample, used as given; every weight 1 when omitted.
    n_jobs : int or None, default=1
        Threads that score the candidates: None or 1 for one, -1 for every core,
        -2 for all but one, and so on (at most one thread per feature, and 256).
        The answer is bit for bit the same for every value.

    Returns
    -------
    Selection
        ``(indices, scores)``. The first pick is the column with the highest
        weighted mutual information with y; later positions follow the criterion.
        A position without a pick scores 0: with "cmim" its index reads 0, with
        "jmi" and "disr" too; "condmi" stops at its first position without a pick
        and returns only the indices before it (its later scores are 0). A first
        position that finds no column at all (every weighted mutual information
        NaN, as a NaN weight brings about) reads -1: at position 0 for "cmim", at
        every position for "jmi" and "disr", and "condmi" returns no index.

    Raises
    ------
    ValueError
        When X is not two-dimensional or empty, y or the weights do not hold one
        value per sample, k is out of range, the criterion is unknown, y holds one
        class only, or a column spans too many states.
    TypeError
        When an argument does not hold numbers or k is not an integer.
    KeyboardInterrupt
        When Ctrl-C is pressed during the selection; it stops between positions.

    Notes
    -----
    Every column and y are discretised by the floor rule (floor of each value minus
    the column's smallest floor), as the MEX file does. NaN and infinite values form
    one state below every other; next to any value of -1 or more the column spans
    too many states and the call raises ValueError, as the MEX file ends such a
    call with an error. The GIL is released while the selection runs.

    The indices are the MEX file's minus one: the MEX counts from 1, and a -1 here
    is the MEX's 0.

    Examples
    --------
    >>> X = [[0, 1, 0], [1, 1, 1], [0, 0, 1], [1, 0, 0], [0, 1, 1], [1, 1, 0]]
    >>> select(X, [0, 1, 0, 1, 0, 1], 2, "jmi").indices.tolist()
    [0, 1]
    """
    code, features, labels, weight_array, k = selection_arguments(X, y, k, criterion, weights)
    workers = worker_count(n_jobs)
    indices, scores = _engine.select(features, labels, k, code, weight_array, workers)
    return selection_of(indices, scores, criterion)


def selection_arguments(
    X: ArrayLike,
    y: ArrayLike,
    k: int,
    criterion: str,
    weights: Optional[ArrayLike],
) -> tuple[int, np.ndarray, np.ndarray, np.ndarray, int]:
    """The arguments of :func:`select` checked in its order: (criterion code, X, y,
    weights as contiguous float64, k). Raises what :func:`select` raises for them."""
    code = criterion_code(criterion)
    features = feature_matrix(X, "X")
    num_samples, num_features = features.shape
    labels = variable(y, "y")
    if labels.shape[0] != num_samples:
        raise ValueError(f"y must hold one class label per sample of X ({num_samples}), got {labels.shape[0]}")
    weight_array = weight_vector(weights, num_samples)
    k = count_argument(k, "k")
    if not 1 <= k <= num_features:
        raise ValueError(f"k must lie between 1 and the number of features ({num_features}), got {k}")
    return code, features, labels, weight_array, k


def selection_of(indices: np.ndarray, scores: np.ndarray, criterion: str) -> Selection:
    """The :class:`Selection` of the engine's raw answer (indices and scores of every
    position): "condmi" keeps only the indices before its first position without a pick."""
    if criterion == "condmi":
        stops = np.flatnonzero(indices == -1)
        if stops.size:
            indices = indices[: stops[0]]
    return Selection(indices, scores)

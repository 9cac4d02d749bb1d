"""Weighted greedy feature selection (CMIM, JMI, DISR, CondMI, MIM, mRMR, JMIM, NJMIM)
and every feature's weighted mutual information with the class."""
from __future__ import annotations

from typing import Literal, Optional

import numpy as np
from numpy.typing import ArrayLike

from . import _engine
from ._floor_rule import check_floors_of_variables
from ._inputs import progress_argument, variable
from ._problem import (
    CRITERIA,
    Problem,
    Progress,
    Selection,
    criterion_code,
    position_count,
    run_engine,
    selection_from_engine,
    selection_problem,
)

__all__ = [
    "CRITERIA",
    "Criterion",
    "Progress",
    "Selection",
    "conditional_mutual_information_scores",
    "mutual_information_scores",
    "select",
]

Criterion = Literal["cmim", "jmi", "disr", "condmi", "mim", "mrmr", "jmim", "njmim"]


def select(
    X: ArrayLike,
    y: ArrayLike,
    k: int,
    criterion: Criterion = "jmi",
    weights: Optional[ArrayLike] = None,
    n_jobs: Optional[int] = 1,
    progress: Optional[Progress] = None,
) -> Selection:
    """Select k features of X against the class labels y under per-sample weights.

    Parameters
    ----------
    X : array-like or sparse matrix of shape (n_samples, n_features)
        The features, one column each: numbers (bool, integers, floats; numpy
        arrays are read in place, in any memory layout), or strings and categories
        (DataFrame columns of dtype object, string or category). scipy.sparse
        matrices and arrays are read as sparse columns, with no dense block:
        memory in the stored entries, and without weights (or with equal ones)
        time in them too.
    y : array-like of shape (n_samples,)
        The class labels: numbers (read by the floor rule), strings or categories.
    k : int
        How many positions to fill, 1 to n_features.
    criterion : {"jmi", "cmim", "disr", "condmi", "mim", "mrmr", "jmim", "njmim"}, default="jmi"
        How later positions are scored (any letter case); see Notes.
    weights : array-like of shape (n_samples,), optional
        One weight per sample, used as given; every weight 1 when omitted.
    n_jobs : int or None, default=1
        Threads that score the candidates: None or 1 for one, -1 for every core,
        -2 for all but one, and so on. No more threads start than there are cores
        and features. The answer is bit for bit the same for every value.
    progress : callable, optional
        Called as ``progress(position, feature, score)`` once each position is
        decided (feature -1 and score 0 for a position without a pick), in the
        calling thread. An exception it raises ends the selection and propagates.

    Returns
    -------
    Selection
        ``(indices, scores)``, k entries each, and ``feature_names`` for a
        DataFrame. A position without a pick reads index -1 and score 0, and so
        does every later position of "condmi", which stops there. A NaN weight
        makes every score NaN, and then no position has a pick.

    Raises
    ------
    ValueError
        When X is not two-dimensional or empty, y or the weights do not hold one
        value per sample, k or n_jobs is out of range, the criterion is unknown, y
        holds one class only, or a column spans too many states.
    TypeError
        When an argument holds values that are neither numbers nor categories, k or
        n_jobs is not an integer, the criterion is not a string, or progress cannot
        be called.
    KeyboardInterrupt
        When Ctrl-C is pressed during the selection; it stops between positions.

    Warns
    -----
    FloorRuleWarning
        For columns of fractions that floor to one state, or to nearly one state
        per sample, and for columns with NaN (named in the message).

    Notes
    -----
    The first position of every criterion picks the column with the highest
    weighted mutual information I_w(X;Y) with y (bits). With S the picks so far:

    - ``"mim"``: every later position too: the k highest I_w(X;Y).
    - ``"cmim"``: the smallest I_w(X;Y|S) over the picks S; it shrinks as picks
      are added.
    - ``"jmi"``: the sum over the picks of I_w(X,S;Y); it grows with the picks.
    - ``"disr"``: the sum over the picks of I_w(X,S;Y) / H_w(X,S,Y).
    - ``"condmi"``: I_w(X;Y | all picks); the selection stops (and its remaining
      positions read -1) when no candidate scores above 0.
    - ``"mrmr"``: I_w(X;Y) minus the mean over the picks of I_w(X;S); can be
      negative.
    - ``"jmim"``: the smallest over the picks of I_w(X,S;Y).
    - ``"njmim"``: the smallest over the picks of I_w(X,S;Y) / H_w(X,S,Y).

    Among equal scores the first column in column order wins; scores that are equal
    in exact arithmetic may differ in their last bits, and then those bits decide
    (for example among columns whose every value is distinct).

    Numeric columns and y are discretised by the floor rule: a value's state is its
    floor minus the column's smallest floor, so 2.0, 2.5 and 2.9 are one state.
    Strings are numbered in sorted order, categoricals by their categories' order.
    NaN and infinite values form one state below every other (a missing category
    is NaN); next to any value of -1 or more the column spans too many states and
    the call raises ValueError naming NaN. Continuous columns need bins first
    (:func:`discretize`). The GIL is released while the selection runs.

    Examples
    --------
    >>> X = [[0, 1, 0], [1, 1, 1], [0, 0, 1], [1, 0, 0], [0, 1, 1], [1, 1, 0]]
    >>> select(X, [0, 1, 0, 1, 0, 1], 2, "jmi").indices.tolist()
    [0, 1]
    >>> select(X, ["b", "a", "b", "a", "b", "a"], 2, "cmim").indices.tolist()
    [0, -1]
    """
    code = criterion_code(criterion)
    problem = selection_problem(X, y, weights, n_jobs)
    k = position_count(k, problem.features.shape[1])
    progress = progress_argument(progress)
    indices, scores, picked = run_engine(
        lambda: _engine.select(
            problem.features.engine_input, problem.labels, k, code, problem.weights, problem.workers, progress
        ),
        problem,
    )
    return selection_from_engine(indices, scores, picked, problem.features.names)


def mutual_information_scores(
    X: ArrayLike, y: ArrayLike, weights: Optional[ArrayLike] = None, n_jobs: Optional[int] = 1
) -> np.ndarray:
    """Weighted mutual information I_w(X_j;y) of every column j of X with y, in bits.

    Parameters
    ----------
    X : array-like or sparse matrix of shape (n_samples, n_features)
        The features, read as :func:`select` reads them.
    y : array-like of shape (n_samples,)
        The class labels (or any variable).
    weights : array-like of shape (n_samples,), optional
        One weight per sample, used as given; every weight 1 when omitted.
    n_jobs : int or None, default=1
        Threads, as for :func:`select`; the answer is the same for every value.

    Returns
    -------
    ndarray of float64 of shape (n_features,)
        Entry j is bit for bit ``mutual_information(X[:, j], y, weights)``.

    Raises
    ------
    ValueError
        For wrong shapes or lengths, n_jobs out of range, or a column that spans
        too many states.
    TypeError
        For values that are neither numbers nor categories.

    Examples
    --------
    >>> mutual_information_scores([[0, 1], [1, 1], [0, 0], [1, 0]], [0, 1, 0, 1]).tolist()
    [1.0, 0.0]
    """
    return _feature_scores(selection_problem(X, y, weights, n_jobs), None)


def conditional_mutual_information_scores(
    X: ArrayLike, y: ArrayLike, given: ArrayLike, weights: Optional[ArrayLike] = None, n_jobs: Optional[int] = 1
) -> np.ndarray:
    """Weighted conditional mutual information I_w(X_j;y|given) of every column j of X,
    in bits.

    Parameters
    ----------
    X : array-like or sparse matrix of shape (n_samples, n_features)
        The features, read as :func:`select` reads them.
    y : array-like of shape (n_samples,)
        The class labels (or any variable).
    given : array-like of shape (n_samples,)
        The condition.
    weights : array-like of shape (n_samples,), optional
        One weight per sample, used as given; every weight 1 when omitted.
    n_jobs : int or None, default=1
        Threads, as for :func:`select`; the answer is the same for every value.

    Returns
    -------
    ndarray of float64 of shape (n_features,)
        Entry j is bit for bit ``conditional_mutual_information(X[:, j], y, given,
        weights)``.

    Raises
    ------
    ValueError
        For wrong shapes or lengths, n_jobs out of range, or a variable that spans
        too many states.
    TypeError
        For values that are neither numbers nor categories.

    Examples
    --------
    >>> conditional_mutual_information_scores([[0, 1], [1, 1], [0, 0], [1, 0]], [0, 1, 0, 1], [0, 0, 1, 1]).tolist()
    [1.0, 0.0]
    """
    problem = selection_problem(X, y, weights, n_jobs)
    condition = variable(given, "given")
    if condition.shape[0] != problem.features.shape[0]:
        raise ValueError(
            f"given must hold one value per sample of X ({problem.features.shape[0]}), got {condition.shape[0]}"
        )
    check_floors_of_variables({"given": condition})
    return _feature_scores(problem, condition)


def _feature_scores(problem: Problem, condition: Optional[np.ndarray]) -> np.ndarray:
    """The engine's I_w(X_j;y) of every feature of the problem, or I_w(X_j;y|condition)
    with a condition, in bits."""
    return run_engine(
        lambda: _engine.feature_scores(
            problem.features.engine_input, problem.labels, condition, problem.weights, problem.workers
        ),
        problem,
        condition,
    )

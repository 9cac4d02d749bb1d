"""Weighted greedy feature selection (CMIM, JMI, DISR, CondMI, MIM, mRMR, JMIM, NJMIM)
and every feature's weighted mutual information with the class."""
from __future__ import annotations

from typing import Any, Callable, Literal, NamedTuple, Optional

import numpy as np
from numpy.typing import ArrayLike

from . import _engine
from ._inputs import (
    Features,
    check_floors_of_features,
    check_floors_of_variables,
    count_argument,
    explain_too_many_states,
    feature_matrix,
    progress_argument,
    variable,
    weight_vector,
    worker_count,
)

Criterion = Literal["cmim", "jmi", "disr", "condmi", "mim", "mrmr", "jmim", "njmim"]

CRITERIA = dict(_engine.CRITERIA)
"""The criteria by name, as the engine numbers them."""

Progress = Callable[[int, int, float], Any]


class _Picks(NamedTuple):
    indices: np.ndarray
    scores: np.ndarray


class Selection(_Picks):
    """The outcome of :func:`select`: a named tuple ``(indices, scores)``.

    Attributes
    ----------
    indices : ndarray of int32 of shape (k,)
        The selected columns of X, 0-based, in order of selection; -1 for a
        position without a pick.
    scores : ndarray of float64 of shape (k,)
        The score with which each position was decided (bits, except for "disr"
        and "njmim", whose scores are ratios); 0 for a position without a pick.
    feature_names : ndarray of object, or None
        When X is a pandas DataFrame: the column label of each position's pick,
        None for a position without one. None otherwise.
    """

    feature_names: Optional[np.ndarray] = None

    def __new__(cls, indices: np.ndarray, scores: np.ndarray, feature_names: Optional[np.ndarray] = None):
        selection = super().__new__(cls, indices, scores)
        selection.feature_names = feature_names
        return selection

    def __repr__(self) -> str:
        shown = f"Selection(indices={self.indices!r}, scores={self.scores!r}"
        if self.feature_names is not None:
            shown += f", feature_names={self.feature_names!r}"
        return shown + ")"


def criterion_code(criterion: Any) -> int:
    """The engine's number of a criterion name (any letter case); ValueError naming the
    choices, TypeError for a criterion that is not a string."""
    choices = ", ".join(f'"{name}"' for name in CRITERIA)
    if not isinstance(criterion, str):
        raise TypeError(f"criterion must be a string, one of {choices}, got {criterion!r}")
    if criterion.lower() not in CRITERIA:
        raise ValueError(f"criterion must be one of {choices}, got {criterion!r}")
    return CRITERIA[criterion.lower()]


def picked_positions(indices: np.ndarray, scores: np.ndarray, criterion: str) -> np.ndarray:
    """Which positions of the engine's raw answer hold a pick.

    The first position holds one unless it reads -1. At later positions CMIM, JMI,
    DISR and CondMI pick only a candidate whose score is above 0 (a position that found
    none keeps the index it started with: 0 for CMIM, JMI and DISR, -1 for CondMI);
    the other criteria write -1 for a position without a pick.
    """
    picked = indices >= 0
    if criterion.lower() in ("cmim", "jmi", "disr", "condmi") and picked.size > 1:
        picked[1:] &= scores[1:] > 0
    if not picked[:1].all():
        picked[:] = False
    return picked


def selection_from_engine(
    indices: np.ndarray, scores: np.ndarray, criterion: str, names: Optional[np.ndarray] = None
) -> Selection:
    """The readable :class:`Selection` of the engine's raw answer: -1 and score 0 for a
    position without a pick, and the names of the picks when the columns have names."""
    picked = picked_positions(indices, scores, criterion)
    readable_indices = np.where(picked, indices, -1).astype(np.int32)
    readable_scores = np.where(picked, scores, 0.0)
    feature_names = None
    if names is not None:
        feature_names = np.array([names[i] if i >= 0 else None for i in readable_indices], dtype=object)
    return Selection(readable_indices, readable_scores, feature_names)


_ONE_CLASS_HINT = (
    "; y's values are fractions that floor to one state (a value's floor is its state): give the labels as "
    "integers or strings, or use WeightedFeatureSelector, which takes labels of any type"
)


class Problem(NamedTuple):
    """Checked arguments of a selection or of the scores, as the engine reads them."""

    features: Features
    labels: np.ndarray
    weights: np.ndarray
    workers: int


def selection_problem(X: Any, y: Any, weights: Any, n_jobs: Any, check_floors: bool = True) -> Problem:
    """X, y and the weights checked and converted (see :func:`select`), with the
    floor-rule warnings; n_jobs as a number of threads."""
    features = feature_matrix(X, "X")
    num_samples, num_features = features.shape
    labels = variable(y, "y")
    if labels.shape[0] != num_samples:
        raise ValueError(f"y must hold one class label per sample of X ({num_samples}), got {labels.shape[0]}")
    weight_array = weight_vector(weights, num_samples)
    workers = worker_count(n_jobs, work=num_features)
    if check_floors:
        check_floors_of_features(features, stacklevel=5)
        if not (labels.dtype.kind == "f" and np.isfinite(labels).all() and np.ptp(np.floor(labels)) == 0):
            check_floors_of_variables({"y": labels}, stacklevel=5)
    return Problem(features, labels, weight_array, workers)


def position_count(k: Any, num_features: int) -> int:
    """k as a number of positions to fill, 1 to num_features; TypeError or ValueError."""
    k = count_argument(k, "k")
    if not 1 <= k <= num_features:
        raise ValueError(f"k must lie between 1 and the number of features ({num_features}), got {k}")
    return k


def run_engine(step: Callable[[], Any], problem: Problem, given: Optional[np.ndarray] = None) -> Any:
    """Runs an engine call on a problem (and a condition), making its refusals say what
    caused them: NaN floored below every other value, or fractional labels that floor to
    one class."""
    try:
        return step()
    except ValueError as error:
        message = str(error)
        if message.startswith("y holds one class only") and problem.labels.dtype.kind == "f":
            finite = problem.labels[np.isfinite(problem.labels)]
            if finite.size and not np.array_equal(np.floor(finite), finite):
                raise ValueError(message + _ONE_CLASS_HINT) from None
        holders = {"y": lambda: not np.isfinite(problem.labels).all()}
        if given is not None:
            holders["given"] = lambda: not np.isfinite(given).all()
        shown = {}
        if message.startswith("X, column "):
            column = int(message[len("X, column ") :].split(":", 1)[0])
            block = problem.features.block(column, column + 1)
            holders[f"X, column {column}"] = lambda: block.dtype.kind == "f" and not np.isfinite(block).all()
            shown[f"X, column {column}"] = problem.features.label(column)
        explained = explain_too_many_states(error, holders, shown)
        if explained is error:
            raise
        raise explained from None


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
    engine_progress = None
    if progress_argument(progress) is not None:
        def engine_progress(position: int, feature: int, score: float) -> None:
            progress(position, feature, score if feature >= 0 else 0.0)

    indices, scores = run_engine(
        lambda: _engine.select(
            problem.features.engine_input, problem.labels, k, code, problem.weights, problem.workers, engine_progress
        ),
        problem,
    )
    return selection_from_engine(indices, scores, criterion, problem.features.names)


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
    problem = selection_problem(X, y, weights, n_jobs)
    return run_engine(
        lambda: _engine.feature_scores(
            problem.features.engine_input, problem.labels, None, problem.weights, problem.workers
        ),
        problem,
    )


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
    check_floors_of_variables({"given": condition}, stacklevel=3)
    return run_engine(
        lambda: _engine.feature_scores(
            problem.features.engine_input, problem.labels, condition, problem.weights, problem.workers
        ),
        problem,
        condition,
    )

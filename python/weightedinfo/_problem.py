"""A selection's problem as the engine reads it, shared by :func:`weightedinfo.select`, the
scores, the selector and the cluster: the arguments checked and converted, the engine
called with its refusals explained, and the answer built from the engine's decision."""
from __future__ import annotations

from typing import Any, Callable, NamedTuple, Optional

import numpy as np

from . import _engine
from ._floor_rule import check_floors_of_features, check_floors_of_variables, explain_too_many_states
from ._inputs import Features, count_argument, feature_matrix, variable, weight_vector
from ._jobs import worker_count

CRITERIA = dict(_engine.CRITERIA)
"""The criteria by name, as the engine numbers them."""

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
        check_floors_of_features(features)
        if not (labels.dtype.kind == "f" and np.isfinite(labels).all() and np.ptp(np.floor(labels)) == 0):
            check_floors_of_variables({"y": labels})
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



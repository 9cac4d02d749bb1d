"""A selection's problem as the engine reads it, shared by :func:`weightedinfo.select`, the
scores, the selector and the cluster: the arguments checked and converted, the engine
called with its refusals explained, and the answer built from the engine's decision."""
from __future__ import annotations

from typing import Any, Callable, NamedTuple, Optional

import numpy as np

from . import _engine
from ._floor_rule import check_floors_of_class, check_floors_of_features, explain_refusal
from ._inputs import Features, count_argument, feature_matrix, variable, weight_vector
from ._jobs import worker_count

Progress = Callable[[int, int, float], Any]
"""progress(position, feature, score), called once each position is decided."""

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


def selection_from_engine(
    indices: np.ndarray, scores: np.ndarray, picked: np.ndarray, names: Optional[np.ndarray] = None
) -> Selection:
    """The readable :class:`Selection` of the engine's answer (the index and score it
    wrote at each position, and whether the position holds a pick): -1 and score 0 for a
    position without a pick, and the names of the picks when the columns have names."""
    readable_indices = np.where(picked, indices, -1).astype(np.int32)
    readable_scores = np.where(picked, scores, 0.0)
    feature_names = None
    if names is not None:
        feature_names = np.array([names[i] if i >= 0 else None for i in readable_indices], dtype=object)
    return Selection(readable_indices, readable_scores, feature_names)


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
        check_floors_of_class(labels)
    return Problem(features, labels, weight_array, workers)


def position_count(k: Any, num_features: int) -> int:
    """k as a number of positions to fill, 1 to num_features; TypeError or ValueError."""
    k = count_argument(k, "k")
    if not 1 <= k <= num_features:
        raise ValueError(f"k must lie between 1 and the number of features ({num_features}), got {k}")
    return k


def run_engine(step: Callable[[], Any], problem: Problem, given: Optional[np.ndarray] = None) -> Any:
    """Runs an engine call on a problem (and a condition), its refusals of an argument
    explained by the floor rule (see :func:`explain_refusal`)."""
    try:
        return step()
    except _engine.ArgumentError as error:
        values, label = _refused_values(problem, given, error)
        explained = explain_refusal(error, values, label)
        if explained is error:
            raise
        raise explained from None


def _refused_values(
    problem: Problem, given: Optional[np.ndarray], error: _engine.ArgumentError
) -> tuple[Optional[np.ndarray], str]:
    """The values of the argument (or column) an engine refusal names, as the engine read
    them, and how messages name it; None for an argument of no such values."""
    if error.argument == "X" and error.column is not None:
        return problem.features.block(error.column, error.column + 1), problem.features.label(error.column)
    return {"y": problem.labels, "given": given}.get(error.argument), error.argument

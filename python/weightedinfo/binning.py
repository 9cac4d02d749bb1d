"""Binning of continuous columns into a few states, for the selector and for
:func:`discretize`."""
from __future__ import annotations

from typing import Any, Literal, Optional

import numpy as np
from numpy.typing import ArrayLike

from . import _engine
from ._inputs import ColumnSource, Features, count_argument, feature_matrix, refuse_non_finite

Strategy = Literal["auto", "quantile", "uniform", "none"]

STRATEGIES = ("auto", "quantile", "uniform", "none")

_ENGINE_STRATEGIES = dict(_engine.BIN_STRATEGIES)

_REMEDY = "they have no bin and no state; fill them in or drop those rows"


def check_binning(strategy: Any, n_bins: Any, allowed=STRATEGIES) -> tuple[str, int]:
    """The strategy (lower case) and the number of bins, or ValueError / TypeError."""
    if not isinstance(strategy, str):
        raise TypeError(
            f"the binning strategy must be a string, one of {', '.join(map(repr, allowed))}, got {strategy!r}"
        )
    lowered = strategy.lower()
    if lowered not in allowed:
        raise ValueError(f"the binning strategy must be one of {', '.join(map(repr, allowed))}, got {strategy!r}")
    n_bins = count_argument(n_bins, "n_bins")
    if n_bins < 2:
        raise ValueError(f"n_bins must be at least 2, got {n_bins}")
    if n_bins > 2**31 - 1:
        raise ValueError(f"n_bins must be at most 2147483647 (2**31 - 1), got {n_bins}")
    return lowered, n_bins


class ColumnBins:
    """How one column becomes states: kept as it is for the floor rule (``cuts`` None),
    or cut at ``cuts``: a value's state is the number of cuts at or below it."""

    def __init__(self, cuts: Optional[np.ndarray] = None):
        self.cuts = cuts

    @property
    def kept(self) -> bool:
        return self.cuts is None

    def apply(self, column: np.ndarray) -> np.ndarray:
        if self.cuts is None:
            return column
        return np.searchsorted(self.cuts, column, side="right").astype(np.int32)


def _whole_numbers(column: np.ndarray) -> bool:
    return column.dtype.kind in "biu" or bool(np.array_equal(np.floor(column), column))


def learn_column_bins(column: np.ndarray, categorical: bool, strategy: str, n_bins: int) -> ColumnBins:
    """The bins of one finite column under a strategy (see :func:`discretize`)."""
    if strategy == "none" or categorical or column.dtype.kind == "b":
        return ColumnBins()
    distinct, counts = np.unique(column, return_counts=True)
    if strategy == "auto":
        if _whole_numbers(column) and distinct.size <= max(n_bins, np.sqrt(column.shape[0])):
            return ColumnBins()
        strategy = "quantile"
    if distinct.size <= n_bins:
        return ColumnBins(distinct[1:].astype(np.float64))
    if strategy == "quantile":
        # A cut lies just below a distinct value, so equal values share a bin; each cut
        # is the one whose count of samples below it is nearest to a multiple of
        # n / n_bins (the lower on a tie).
        below = np.cumsum(counts)[:-1]
        targets = column.shape[0] * np.arange(1, n_bins) / n_bins
        upper = np.minimum(np.searchsorted(below, targets), below.size - 1)
        lower = np.maximum(upper - 1, 0)
        nearest = np.where(np.abs(below[lower] - targets) <= np.abs(below[upper] - targets), lower, upper)
        cuts = np.unique(distinct[nearest + 1]).astype(np.float64)
    else:
        low, high = float(distinct[0]), float(distinct[-1])
        cuts = np.unique(low + (high - low) * (np.arange(1, n_bins) / n_bins))
    return ColumnBins(cuts)


def _refuse(features: Features, refusal: tuple, name: str) -> None:
    """The ValueError of refuse_non_finite for the column the engine refused."""
    column, count, row, is_nan = refusal
    what = "NaN" if is_nan else "infinity"
    raise ValueError(
        f"{features.label(column, name)} holds {count} NaN or infinite values (the first, {what}, in row "
        f"{row}): {_REMEDY}"
    )


def prepared_columns(features: Features, strategy: str, n_bins: int, workers: int, name: str = "X"):
    """The columns of a checked input binned and prepared once by the engine, on
    ``workers`` threads (what select and feature_scores read); None when a column holds
    64-bit integers that doubles do not hold exactly (bin it with :func:`learn_bins`
    then). Refuses NaN and infinite values as :func:`learn_bins` does."""
    source = features.engine_input
    if strategy == "none":
        keep: Any = np.ones(features.shape[1], dtype=bool)
    elif features.array is not None:
        keep = None
    else:
        keep = lambda begin, end: features.categorical[begin:end]  # noqa: E731 (read after each block)
    # "none" keeps every column, so the engine's rule is never applied.
    code = _ENGINE_STRATEGIES["auto" if strategy == "none" else strategy]
    prepared = _engine.PreparedColumns(source, code, n_bins, keep, workers)
    if prepared.refusal is not None:
        _refuse(features, prepared.refusal, name)
    if prepared.inexact_column is not None:
        return None
    return prepared


def learn_bins(features: Features, strategy: str, n_bins: int, name: str = "X") -> list[ColumnBins]:
    """The bins of every column of a checked input, refusing NaN and infinite values
    with a ValueError that names the column."""
    bins = []
    for begin, end, block in features.blocks():
        for offset in range(end - begin):
            j = begin + offset
            column = np.ascontiguousarray(block[:, offset])
            refuse_non_finite(column, features.label(j, name))
            bins.append(learn_column_bins(column, bool(features.categorical[j]), strategy, n_bins))
    return bins


def binned_input(features: Features, bins: list[ColumnBins]):
    """What the engine reads for the binned columns: the input itself where every column
    is kept and the input is an array, else a column source that bins block by block."""
    if features.array is not None and all(column.kept for column in bins):
        return features.array

    def read_block(begin: int, end: int) -> np.ndarray:
        block = features.block(begin, end)
        if all(bins[j].kept for j in range(begin, end)):
            return block
        return np.column_stack([bins[j].apply(block[:, j - begin]) for j in range(begin, end)])

    return ColumnSource(features.shape, read_block)


def discretize(X: ArrayLike, n_bins: int = 10, strategy: str = "quantile") -> Any:
    """Cut the columns of X into a few states each, for the functions of this package.

    Parameters
    ----------
    X : array-like or sparse matrix of shape (n_samples, n_features)
        Numbers, strings or categories; no NaN or infinite values.
    n_bins : int, default=10
        The most states a binned column gets (2 to 2147483647).
    strategy : {"quantile", "uniform", "auto"}, default="quantile"
        ``"quantile"`` cuts each numeric column into ``n_bins`` bins holding about
        as many samples each (equal values always share a bin, so heavily tied
        columns may get fewer bins); ``"uniform"`` into ``n_bins`` bins of equal width
        between the column's smallest and largest value; ``"auto"`` keeps the
        columns that hold whole numbers only (integers, booleans, floats such as
        3.0) with at most ``max(n_bins, sqrt(n_samples))`` distinct values, and
        cuts the others as ``"quantile"`` does. With every strategy, a
        column with at most ``n_bins`` distinct values gets one state per value,
        and string, object and categorical columns keep their category codes.

    Returns
    -------
    ndarray of shape (n_samples, n_features), or DataFrame
        The states: a bin's number from 0 for a binned column, the values
        themselves for a kept one. A DataFrame gives a DataFrame with its columns
        and index. A sparse matrix gives a dense array (n_samples times n_features
        values: bin the columns that need it before making them sparse, when that
        is too large).

    Raises
    ------
    ValueError
        For a strategy other than these, fewer than 2 bins, an empty X, or NaN or
        infinite values (the message names the column).
    TypeError
        When X holds values that are neither numbers nor categories, n_bins is not
        an integer, or the strategy is not a string.

    Notes
    -----
    The bins are learnt on X itself, every sample counting once (sample weights
    play no part). The functions of this package read each value's floor as its
    state, which suits whole numbers; continuous values need bins first.

    Examples
    --------
    >>> discretize([[0.1, 5.0], [0.4, 7.0], [0.35, 5.0], [0.8, 9.0]], n_bins=2).tolist()
    [[0, 0], [1, 1], [0, 0], [1, 1]]
    >>> discretize([[0.1, 5.0], [0.4, 7.0], [0.35, 5.0], [0.8, 9.0]], n_bins=3, strategy="auto").tolist()
    [[0.0, 5.0], [1.0, 7.0], [1.0, 5.0], [2.0, 9.0]]
    """
    strategy, n_bins = check_binning(strategy, n_bins, allowed=("quantile", "uniform", "auto"))
    features = feature_matrix(X, "X", refuse_missing=True)
    is_frame = hasattr(X, "columns") and hasattr(X, "index") and hasattr(X, "iloc")
    if features.array is not None:
        keep = np.zeros(features.shape[1], dtype=bool)
        numbers, edges, refusal, inexact = _engine.bin_numbers(
            features.array, _ENGINE_STRATEGIES[strategy], n_bins, keep, 1
        )
        if refusal is not None:
            _refuse(features, refusal, "X")
        if inexact is None:
            return _states_of(X, is_frame, features.array, numbers, edges)
    bins = learn_bins(features, strategy, n_bins)
    source = binned_input(features, bins)
    if isinstance(source, np.ndarray):
        return X.copy() if is_frame else np.array(source, copy=True)
    if is_frame:
        columns = {position: source.column_block(position, position + 1)[:, 0] for position in range(X.shape[1])}
        frame = type(X)(columns, index=X.index)
        frame.columns = X.columns
        return frame
    return source.column_block(0, features.shape[1])


def _states_of(X: Any, is_frame: bool, array: np.ndarray, numbers: np.ndarray, edges: list) -> Any:
    """What discretize returns: the engine's bin numbers for the binned columns and the
    values of the kept ones, as an array of their common type or a DataFrame."""
    kept = [j for j, cuts in enumerate(edges) if cuts is None]
    if len(kept) == len(edges):
        return X.copy() if is_frame else np.array(array, copy=True)
    if is_frame:
        columns = {j: (array[:, j] if edges[j] is None else numbers[:, j]) for j in range(len(edges))}
        frame = type(X)(columns, index=X.index)
        frame.columns = X.columns
        return frame
    if not kept:
        return numbers
    return np.column_stack([array[:, j] if edges[j] is None else numbers[:, j] for j in range(len(edges))])

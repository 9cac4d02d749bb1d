"""Binning of continuous columns into a few states, for the selector and for
:func:`discretize`."""
from __future__ import annotations

from typing import Any, Literal, Optional

import numpy as np
from numpy.typing import ArrayLike

from . import _engine
from ._inputs import ColumnSource, Features, count_argument, feature_matrix, refuse_non_finite
from ._sparse_bins import SparseColumnBins, every_column_kept, learn_sparse_bins, sparse_states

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

    def apply_beside_zero(self, values: np.ndarray) -> np.ndarray:
        """The states of a sparse column's stored values, less the state of zero, so
        that the rows not stored keep state 0; the same states as apply, shifted, so
        the same order and the same partition of the samples."""
        if self.cuts is None:
            return values
        zero = np.searchsorted(self.cuts, 0.0, side="right")
        return (np.searchsorted(self.cuts, values, side="right") - zero).astype(np.int32)


def _whole_numbers(column: np.ndarray) -> bool:
    return column.dtype.kind in "biu" or bool(np.array_equal(np.floor(column), column))


def learn_column_bins(column: np.ndarray, categorical: bool, strategy: str, n_bins: int) -> ColumnBins:
    """The bins of one finite column under a strategy (see :func:`discretize`)."""
    if strategy == "none" or categorical or column.dtype.kind == "b":
        return ColumnBins()
    distinct, counts = np.unique(column, return_counts=True)
    return _bins_of_distinct(distinct, counts, column.shape[0], _whole_numbers(column), strategy, n_bins)


def learn_sparse_column_bins(values: np.ndarray, num_samples: int, strategy: str, n_bins: int) -> ColumnBins:
    """learn_column_bins of a sparse column of num_samples rows whose stored values are
    values (finite), zero counted once for every row not stored."""
    if strategy == "none" or values.dtype.kind == "b":
        return ColumnBins()
    distinct, counts = np.unique(values, return_counts=True)
    zeros = num_samples - values.shape[0]
    if zeros > 0:
        at = int(np.searchsorted(distinct, 0))
        if at < distinct.size and distinct[at] == 0:
            counts[at] += zeros
        else:
            distinct = np.insert(distinct, at, 0)
            counts = np.insert(counts, at, zeros)
    return _bins_of_distinct(distinct, counts, num_samples, _whole_numbers(values), strategy, n_bins)


def _bins_of_distinct(
    distinct: np.ndarray, counts: np.ndarray, num_samples: int, whole: bool, strategy: str, n_bins: int
) -> ColumnBins:
    """The bins of a column of num_samples values given its distinct values (ascending)
    and their counts, and whether they are whole numbers."""
    if strategy == "auto":
        if whole and distinct.size <= max(n_bins, np.sqrt(num_samples)):
            return ColumnBins()
        strategy = "quantile"
    if distinct.size <= n_bins:
        return ColumnBins(distinct[1:].astype(np.float64))
    if strategy == "quantile":
        # A cut lies just below a distinct value, so equal values share a bin; each cut
        # is the one whose count of samples below it is nearest to a multiple of
        # n / n_bins (the lower on a tie).
        below = np.cumsum(counts)[:-1]
        targets = num_samples * np.arange(1, n_bins) / n_bins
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
    64-bit integers that doubles do not hold exactly, and for a sparse input, whose
    columns are binned from their stored entries (bin them with :func:`learn_bins`
    then). Refuses NaN and infinite values as :func:`learn_bins` does."""
    if features.sparse is not None:
        return None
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


def learn_bins(
    features: Features, strategy: str, n_bins: int, name: str = "X"
) -> "list[ColumnBins] | SparseColumnBins":
    """The bins of every column of a checked input, refusing NaN and infinite values
    with a ValueError that names the column. A sparse input's columns are read from
    their stored entries, and their bins come as one SparseColumnBins sequence."""
    bins = []
    if features.sparse is not None:
        return learn_sparse_bins(features.sparse, strategy, n_bins, lambda j: features.label(j, name))
    for begin, end, block in features.blocks():
        for offset in range(end - begin):
            j = begin + offset
            column = np.ascontiguousarray(block[:, offset])
            refuse_non_finite(column, features.label(j, name))
            bins.append(learn_column_bins(column, bool(features.categorical[j]), strategy, n_bins))
    return bins


def binned_input(features: Features, bins: list[ColumnBins]):
    """What the engine reads for the binned columns: the input itself where every column
    is kept and the input is an array, a sparse matrix of the binned stored entries for
    a sparse input (see :func:`binned_sparse`), else a column source that bins block by
    block."""
    if features.array is not None and all(column.kept for column in bins):
        return features.array
    if features.sparse is not None:
        return binned_sparse(features.sparse, bins)

    def read_block(begin: int, end: int) -> np.ndarray:
        block = features.block(begin, end)
        if all(bins[j].kept for j in range(begin, end)):
            return block
        return np.column_stack([bins[j].apply(block[:, j - begin]) for j in range(begin, end)])

    return ColumnSource(features.shape, read_block)


def binned_sparse(columns, bins: list[ColumnBins]):
    """The compressed-column matrix of the states of columns (compressed-column, sorted
    and without duplicates) under bins: each binned column's states less the state of
    zero (ColumnBins.apply_beside_zero), so that zero stays implied; kept columns as
    they are. It shares the row indices of columns, and may store entries of state 0
    (the engine reads them as the zeros they are). Of the kind of columns (matrix or
    array)."""
    if every_column_kept(bins):
        return columns
    return type(columns)((sparse_states(columns, bins), columns.indices, columns.indptr), shape=columns.shape)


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
    ndarray of shape (n_samples, n_features), DataFrame or sparse matrix
        The states: a bin's number from 0 for a binned column, the values
        themselves for a kept one. A DataFrame gives a DataFrame with its columns
        and index. A sparse matrix (or sparse array) gives one of the same format
        and kind whose zeros stay implied: each binned column holds its bin
        numbers less the bin of zero (so zero's bin is 0 and bins below it are
        negative), stored where that is not 0. Its states keep the order and the
        partition of the samples of the dense answer, so every function of this
        package answers the same bits on either, and its memory stays in the
        stored entries.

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
    if features.sparse is not None:
        # Binned from the stored entries, zero kept in state 0: a sparse answer.
        binned = binned_input(features, learn_bins(features, strategy, n_bins)).copy()
        binned.eliminate_zeros()
        return binned.asformat(X.format)
    if features.array is not None:
        keep: Any = np.zeros(features.shape[1], dtype=bool)
    else:
        keep = lambda begin, end: features.categorical[begin:end]  # noqa: E731 (read after each block)
    numbers, edges, refusal, inexact = _engine.bin_numbers(
        features.engine_input, _ENGINE_STRATEGIES[strategy], n_bins, keep, 1
    )
    if refusal is not None:
        _refuse(features, refusal, "X")
    if inexact is None:
        return _states_of(X, is_frame, features, numbers, edges)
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


def _states_of(X: Any, is_frame: bool, features: Features, numbers: np.ndarray, edges: list) -> Any:
    """What discretize returns: the engine's bin numbers for the binned columns and the
    values of the kept ones (as read for the engine), as an array of their common type
    or a DataFrame."""
    kept = [j for j, cuts in enumerate(edges) if cuts is None]
    if len(kept) == len(edges) and features.array is not None:
        return X.copy() if is_frame else np.array(features.array, copy=True)
    if is_frame:
        columns = {
            j: (features.block(j, j + 1)[:, 0] if edges[j] is None else numbers[:, j]) for j in range(len(edges))
        }
        frame = type(X)(columns, index=X.index)
        frame.columns = X.columns
        return frame
    if not kept:
        return numbers
    values = features.array if features.array is not None else features.block(0, features.shape[1])
    if len(kept) == len(edges):
        return values
    return np.column_stack([values[:, j] if edges[j] is None else numbers[:, j] for j in range(len(edges))])

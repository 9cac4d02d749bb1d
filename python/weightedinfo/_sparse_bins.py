"""Bins of the columns of a sparse matrix, learnt and applied from its stored entries
for all columns at once: zero counts once for every row that is not stored, the cuts
are those that binning.learn_column_bins finds on the dense column, and the states
are kept with zero in state 0, so that the zeros stay implied."""
from __future__ import annotations

import numpy as np

from ._inputs import refuse_non_finite


def _runs(columns):
    """The distinct values of every column, ascending, as runs: their column, value
    (of the matrix's dtype) and count, zero's run holding the rows not stored."""
    num_samples, num_features = columns.shape
    stored = np.diff(columns.indptr)
    column_of = np.repeat(np.arange(num_features, dtype=np.int64), stored)
    values = columns.data[np.lexsort((columns.data, column_of))]
    starts = np.flatnonzero(np.concatenate(([True], (values[1:] != values[:-1]) | (column_of[1:] != column_of[:-1]))))
    if values.size == 0:
        starts = np.zeros(0, dtype=np.int64)
    run_column = column_of[starts]
    run_value = values[starts]
    run_count = np.diff(np.append(starts, values.size)).astype(np.int64)
    zeros = num_samples - stored
    stored_zero = run_value == 0
    run_count[stored_zero] += zeros[run_column[stored_zero]]
    missing = np.flatnonzero((zeros > 0) & (np.bincount(run_column[stored_zero], minlength=num_features) == 0))
    if missing.size:
        first_run = np.searchsorted(run_column, np.arange(num_features))
        below_zero = np.bincount(run_column[run_value < 0], minlength=num_features)
        at = first_run[missing] + below_zero[missing]
        run_column = np.insert(run_column, at, missing)
        run_value = np.insert(run_value, at, np.zeros(1, dtype=run_value.dtype))
        run_count = np.insert(run_count, at, zeros[missing])
    return run_column, run_value, run_count


def learn_sparse_bins(columns, strategy: str, n_bins: int, label) -> list:
    """The ColumnBins of every column of a compressed-column matrix (sorted, without
    duplicates), as binning.learn_column_bins gives them on its dense columns;
    ValueError naming the first column that holds NaN or infinite values (label(j)
    names column j)."""
    from .binning import ColumnBins

    num_samples, num_features = columns.shape
    data = columns.data
    if data.dtype.kind == "f":
        finite = np.isfinite(data)
        if not finite.all():
            j = int(np.searchsorted(columns.indptr, np.flatnonzero(~finite)[0], side="right") - 1)
            refuse_non_finite(columns[:, j].toarray().ravel(), label(j))
    if strategy == "none" or data.dtype.kind == "b":
        return [ColumnBins() for _ in range(num_features)]
    run_column, run_value, run_count = _runs(columns)
    first_run = np.searchsorted(run_column, np.arange(num_features + 1))
    num_distinct = np.diff(first_run)
    if data.dtype.kind == "f":
        whole = np.bincount(np.repeat(np.arange(num_features), np.diff(columns.indptr))[np.floor(data) != data],
                            minlength=num_features) == 0
    else:
        whole = np.ones(num_features, dtype=bool)
    kept = np.zeros(num_features, dtype=bool)
    if strategy == "auto":
        kept = whole & (num_distinct <= max(n_bins, np.sqrt(num_samples)))
        strategy = "quantile"
    few = ~kept & (num_distinct <= n_bins)
    many = np.flatnonzero(~kept & ~few)
    cuts_of = {}
    if many.size and strategy == "quantile":
        # below: the samples under each distinct value but the first, per column, from
        # the running counts; targets i * n / n_bins, found among them exactly as
        # integers (below >= target exactly when below >= ceil(target)).
        targets = num_samples * np.arange(1, n_bins) / n_bins
        running = np.cumsum(run_count)
        before = np.concatenate(([0], running))[first_run[:-1]]
        is_last = np.zeros(run_column.size, dtype=bool)
        is_last[first_run[1:][num_distinct > 0] - 1] = True
        below_runs = np.flatnonzero(~is_last)
        below = running[below_runs] - before[run_column[below_runs]]
        below_column = run_column[below_runs]
        first_below = np.searchsorted(below_column, np.arange(num_features + 1))
        span = num_samples + 1
        keys = below_column * span + below
        queries = many[:, None] * span + np.ceil(targets)[None, :].astype(np.int64)
        upper = np.searchsorted(keys, queries) - first_below[many][:, None]
        sizes = (num_distinct[many] - 1)[:, None]
        upper = np.minimum(upper, sizes - 1)
        lower = np.maximum(upper - 1, 0)
        base = first_below[many][:, None]
        below_lower = below[base + lower]
        below_upper = below[base + upper]
        nearest = np.where(np.abs(below_lower - targets) <= np.abs(below_upper - targets), lower, upper)
        picked = run_value[first_run[many][:, None] + nearest + 1].astype(np.float64)
        for row, j in enumerate(many):
            cuts_of[int(j)] = np.unique(picked[row])
    elif many.size:
        low = run_value[first_run[many]].astype(np.float64)
        high = run_value[first_run[many + 1] - 1].astype(np.float64)
        spread = low[:, None] + (high - low)[:, None] * (np.arange(1, n_bins) / n_bins)[None, :]
        for row, j in enumerate(many):
            cuts_of[int(j)] = np.unique(spread[row])
    bins = []
    for j in range(num_features):
        if kept[j]:
            bins.append(ColumnBins())
        elif few[j]:
            bins.append(ColumnBins(run_value[first_run[j] + 1 : first_run[j + 1]].astype(np.float64)))
        else:
            bins.append(ColumnBins(cuts_of[j]))
    return bins


def sparse_states(columns, bins: list):
    """The states of the stored entries of columns under bins, each binned column's
    less the state of zero (kept columns as they are), for all columns at once."""
    num_features = columns.shape[1]
    binned = np.array([not column.kept for column in bins], dtype=bool)
    stored = np.diff(columns.indptr)
    column_of = np.repeat(np.arange(num_features, dtype=np.int64), stored)
    cut_lists = [bins[j].cuts for j in np.flatnonzero(binned)]
    cut_column = np.repeat(np.flatnonzero(binned), [cuts.size for cuts in cut_lists]).astype(np.int64)
    cut_value = np.concatenate(cut_lists) if cut_lists else np.zeros(0)
    cuts_before = np.concatenate(([0], np.cumsum(np.bincount(cut_column, minlength=num_features))))
    zero_state = np.bincount(cut_column[cut_value <= 0], minlength=num_features)
    # Cuts and values of every column in one order, a cut before a value it equals: a
    # value's state is the number of its column's cuts before it.
    values = columns.data.astype(np.float64)
    every_column = np.concatenate((cut_column, column_of))
    every_value = np.concatenate((cut_value, values))
    is_value = np.concatenate((np.zeros(cut_value.size, dtype=np.int8), np.ones(values.size, dtype=np.int8)))
    order = np.lexsort((is_value, every_value, every_column))
    cuts_so_far = np.cumsum(is_value[order] == 0)
    states = np.empty(values.size, dtype=np.int64)
    value_positions = np.flatnonzero(is_value[order] == 1)
    entries = order[value_positions] - cut_value.size
    states[entries] = cuts_so_far[value_positions] - cuts_before[column_of[entries]] - zero_state[column_of[entries]]
    if binned.all():
        return states.astype(np.int32)
    dtype = np.result_type(np.int32, columns.data.dtype)
    result = columns.data.astype(dtype, copy=True)
    take = binned[column_of]
    result[take] = states[take]
    return result

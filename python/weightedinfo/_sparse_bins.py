"""Bins of the columns of a sparse matrix, learnt and applied from its stored entries,
a bounded block of columns at a time: zero counts once for every row that is not
stored, the cuts are those that binning.learn_column_bins finds on the dense column
(binning.learn_sparse_column_bins is the plain column-by-column way, which the tests
hold this one to), and the states are kept with zero in state 0, so that the zeros
stay implied."""
from __future__ import annotations

import numpy as np

from ._inputs import refuse_non_finite

# Stored entries handled together: the temporary arrays stay a few megabytes.
_BLOCK_ENTRIES = 1 << 16


def _column_blocks(indptr: np.ndarray):
    """(begin, end) ranges of columns holding about _BLOCK_ENTRIES stored entries."""
    num_features = indptr.size - 1
    begin = 0
    while begin < num_features:
        end = int(np.searchsorted(indptr, indptr[begin] + _BLOCK_ENTRIES, side="right")) - 1
        end = min(num_features, max(end, begin + 1))
        yield begin, end
        begin = end


def _keys(columns: np.ndarray, values: np.ndarray) -> np.ndarray:
    """(column, value) pairs as complex numbers, which numpy orders by real part, then
    imaginary part: the pairs' order, exactly (columns and values are exact doubles)."""
    keys = np.empty(values.size, dtype=np.complex128)
    keys.real = columns
    keys.imag = values
    return keys


def _exact_in_doubles(data: np.ndarray) -> bool:
    """True when every value of data is exact as a double (64-bit integers may not be)."""
    if data.dtype.kind != "i" and data.dtype.kind != "u" or data.dtype.itemsize < 8 or data.size == 0:
        return True
    return bool(np.abs(data.astype(np.float64)).max() < 2.0**53)


def _block_bins(data, indptr, num_samples, strategy, n_bins):
    """The bins of the columns whose stored entries are data (a block of columns, indptr
    from 0): whether each is kept, and the cuts of the others one column after another
    (column j's from starts[j] to ends[j])."""
    num_columns = indptr.size - 1
    stored = np.diff(indptr)
    column_of = np.repeat(np.arange(num_columns, dtype=np.int64), stored)
    # The distinct (column, value) pairs in order, and how often each occurs.
    pairs = np.sort(_keys(column_of, data))
    starts = np.flatnonzero(np.concatenate(([True], pairs[1:] != pairs[:-1]))) if pairs.size else column_of[:0]
    run_count = np.diff(np.append(starts, pairs.size))
    run_column = pairs.real[starts].astype(np.int64)
    run_value = pairs.imag[starts].astype(data.dtype)
    del pairs
    # Zero's run holds the rows not stored: added to a stored zero's run, or inserted.
    zeros = num_samples - stored
    stored_zero = run_value == 0
    run_count[stored_zero] += zeros[run_column[stored_zero]]
    missing = np.flatnonzero((zeros > 0) & (np.bincount(run_column[stored_zero], minlength=num_columns) == 0))
    if missing.size:
        below_zero = np.bincount(run_column[run_value < 0], minlength=num_columns)
        at = np.searchsorted(run_column, missing) + below_zero[missing]
        run_column = np.insert(run_column, at, missing)
        run_value = np.insert(run_value, at, np.zeros(1, dtype=run_value.dtype))
        run_count = np.insert(run_count, at, zeros[missing])
    first_run = np.searchsorted(run_column, np.arange(num_columns + 1))
    num_distinct = np.diff(first_run)
    if data.dtype.kind == "f":
        whole = np.bincount(column_of[np.floor(data) != data], minlength=num_columns) == 0
    else:
        whole = np.ones(num_columns, dtype=bool)
    kept = np.zeros(num_columns, dtype=bool)
    if strategy == "auto":
        kept = whole & (num_distinct <= max(n_bins, np.sqrt(num_samples)))
        strategy = "quantile"
    few = np.flatnonzero(~kept & (num_distinct <= n_bins))
    many = np.flatnonzero(~kept & (num_distinct > n_bins))
    # Each binned column's cuts, one after another in the column order.
    lengths = np.zeros(num_columns, dtype=np.int64)
    lengths[few] = num_distinct[few] - 1
    is_first = np.zeros(run_column.size, dtype=bool)
    is_first[first_run[:-1][num_distinct > 0]] = True
    is_few = np.zeros(num_columns, dtype=bool)
    is_few[few] = True
    pieces = [(few, run_value[is_few[run_column] & ~is_first].astype(np.float64))]
    if many.size:
        fractions = np.arange(1, n_bins) / n_bins
        if strategy == "quantile":
            # below: the samples under each distinct value but the first, per column,
            # the running counts; targets i * n / n_bins, looked up among them as
            # integers (an integer count reaches a target exactly when it reaches its
            # ceiling).
            targets = num_samples * fractions
            running = np.cumsum(run_count)
            before = np.concatenate(([0], running))[first_run[:-1]]
            not_last = np.ones(run_column.size, dtype=bool)
            not_last[first_run[1:][num_distinct > 0] - 1] = False
            below_runs = np.flatnonzero(not_last)
            below = running[below_runs] - before[run_column[below_runs]]
            first_below = np.searchsorted(run_column[below_runs], np.arange(num_columns + 1))
            span = num_samples + 1
            queries = many[:, None] * span + np.ceil(targets)[None, :].astype(np.int64)
            base = first_below[many][:, None]
            upper = np.searchsorted(run_column[below_runs] * span + below, queries) - base
            upper = np.minimum(upper, (num_distinct[many] - 2)[:, None])
            lower = np.maximum(upper - 1, 0)
            nearer = np.abs(below[base + lower] - targets) <= np.abs(below[base + upper] - targets)
            nearest = np.where(nearer, lower, upper)
            rows = run_value[first_run[many][:, None] + nearest + 1].astype(np.float64)
        else:
            low = run_value[first_run[many]].astype(np.float64)
            high = run_value[first_run[many + 1] - 1].astype(np.float64)
            rows = low[:, None] + (high - low)[:, None] * fractions[None, :]
        # Each row ascends: its distinct values are those unlike the one before.
        fresh = np.ones(rows.shape, dtype=bool)
        fresh[:, 1:] = rows[:, 1:] != rows[:, :-1]
        lengths[many] = fresh.sum(axis=1)
        pieces.append((many, rows[fresh]))
    # The pieces in column order: few and many interleave.
    cuts = np.empty(int(lengths.sum()), dtype=np.float64)
    ends = np.cumsum(lengths)
    for columns, values in pieces:
        if columns.size:
            cuts[np.repeat(ends[columns] - lengths[columns], lengths[columns]) + _ramp(lengths[columns])] = values
    return kept, cuts, ends - lengths, ends


def _ramp(lengths: np.ndarray) -> np.ndarray:
    """0, 1, ..., lengths[0] - 1, 0, 1, ..., lengths[1] - 1, ..."""
    total = int(lengths.sum())
    if total == 0:
        return np.zeros(0, dtype=np.int64)
    starts = np.cumsum(lengths) - lengths
    return np.arange(total, dtype=np.int64) - np.repeat(starts, lengths)


class SparseColumnBins:
    """The ColumnBins of the columns of a sparse matrix as one sequence, held in a few
    arrays (whether each column is kept, and the cuts of all columns one after
    another): the ColumnBins of a column is made when it is read."""

    def __init__(self, kept: np.ndarray, cuts: np.ndarray, starts: np.ndarray, ends: np.ndarray):
        self.kept = kept
        self.cuts = cuts
        self.starts = starts
        self.ends = ends

    def __len__(self) -> int:
        return self.kept.size

    def __getitem__(self, j: int):
        from .binning import ColumnBins

        if self.kept[j]:
            return ColumnBins()
        return ColumnBins(self.cuts[self.starts[j] : self.ends[j]])

    def __iter__(self):
        from .binning import ColumnBins

        cuts = self.cuts
        for kept, start, end in zip(self.kept.tolist(), self.starts.tolist(), self.ends.tolist()):
            yield ColumnBins() if kept else ColumnBins(cuts[start:end])


def learn_sparse_bins(columns, strategy: str, n_bins: int, label) -> SparseColumnBins:
    """The bins of every column of a compressed-column matrix (sorted, without
    duplicates), as binning.learn_column_bins gives them on its dense columns;
    ValueError naming the first column that holds NaN or infinite values (label(j)
    names column j)."""
    num_samples, num_features = columns.shape
    data, indptr = columns.data, columns.indptr
    if data.dtype.kind == "f":
        finite = np.isfinite(data)
        if not finite.all():
            j = int(np.searchsorted(indptr, np.flatnonzero(~finite)[0], side="right") - 1)
            refuse_non_finite(columns[:, j].toarray().ravel(), label(j))
    if strategy == "none" or data.dtype.kind == "b":
        nothing = np.zeros(num_features, dtype=np.int64)
        return SparseColumnBins(np.ones(num_features, dtype=bool), np.zeros(0), nothing, nothing)
    if not _exact_in_doubles(data):
        from .binning import learn_sparse_column_bins

        return _compact(
            [
                learn_sparse_column_bins(data[indptr[j] : indptr[j + 1]], num_samples, strategy, n_bins)
                for j in range(num_features)
            ]
        )
    kept, cuts, starts = [], [], []
    offset = 0
    for begin, end in _column_blocks(indptr):
        block = data[indptr[begin] : indptr[end]]
        block_kept, block_cuts, block_starts, _ = _block_bins(
            block, indptr[begin : end + 1] - indptr[begin], num_samples, strategy, n_bins
        )
        kept.append(block_kept)
        cuts.append(block_cuts)
        starts.append(block_starts + offset)
        offset += block_cuts.size
    all_starts = np.concatenate(starts)
    return SparseColumnBins(np.concatenate(kept), np.concatenate(cuts), all_starts, np.append(all_starts[1:], offset))


def _compact(bins: list) -> SparseColumnBins:
    """A list of ColumnBins as SparseColumnBins."""
    kept = np.array([column.kept for column in bins], dtype=bool)
    lengths = np.array([0 if column.kept else column.cuts.size for column in bins], dtype=np.int64)
    pieces = [column.cuts for column in bins if not column.kept]
    ends = np.cumsum(lengths)
    return SparseColumnBins(kept, np.concatenate(pieces) if pieces else np.zeros(0), ends - lengths, ends)


def every_column_kept(bins) -> bool:
    """True when bins (SparseColumnBins, or a list of ColumnBins) keeps every column."""
    if isinstance(bins, SparseColumnBins):
        return bool(bins.kept.all())
    return all(column.kept for column in bins)


def sparse_states(columns, bins) -> np.ndarray:
    """The states of the stored entries of columns under bins (SparseColumnBins, or a
    list of ColumnBins), each binned column's less the state of zero (kept columns'
    values as they are): int32 when every column is binned, else of the type that
    holds both."""
    if not isinstance(bins, SparseColumnBins):
        bins = _compact(list(bins))
    data, indptr = columns.data, columns.indptr
    binned = ~bins.kept
    dtype = np.int32 if binned.all() else np.result_type(np.int32, data.dtype)
    states = data.astype(dtype, copy=True)
    lengths = np.where(binned, bins.ends - bins.starts, 0)
    for begin, end in _column_blocks(indptr):
        if not binned[begin:end].any():
            continue
        cut_column = np.repeat(np.arange(end - begin, dtype=np.int64), lengths[begin:end])
        first, last = bins.starts[begin], bins.ends[end - 1]
        cut_value = bins.cuts[first:last] if binned[begin:end].all() else np.concatenate(
            [bins.cuts[bins.starts[j] : bins.ends[j]] for j in range(begin, end) if binned[j]]
        )
        block = data[indptr[begin] : indptr[end]]
        column_of = np.repeat(np.arange(end - begin, dtype=np.int64), np.diff(indptr[begin : end + 1]))
        # A value's state: the cuts of its column at or below it, found among the
        # (column, cut) pairs, which ascend.
        cut_keys = _keys(cut_column, cut_value)
        cuts_before = np.searchsorted(cut_column, np.arange(end - begin))
        zero_state = np.bincount(cut_column[cut_value <= 0], minlength=end - begin)
        at_or_below = np.searchsorted(cut_keys, _keys(column_of, block.astype(np.float64)), side="right")
        block_states = at_or_below - cuts_before[column_of] - zero_state[column_of]
        take = binned[begin:end][column_of]
        states[indptr[begin] : indptr[end]][take] = block_states[take]
    return states

"""Bins of the columns of a sparse matrix, learnt and applied by the engine from its
stored entries: zero counts once for every row that is not stored, the cuts are those
that the dense column gets (binning.learn_sparse_column_bins is the plain
column-by-column way, which the tests hold this one to), and the states are kept with
zero in state 0, so that the zeros stay implied."""
from __future__ import annotations

import numpy as np

from . import _engine
from ._inputs import refuse_non_finite


def _exact_in_doubles(data: np.ndarray) -> bool:
    """True when every value of data is exact as a double (64-bit integers may not be)."""
    if data.dtype.kind != "i" and data.dtype.kind != "u" or data.dtype.itemsize < 8 or data.size == 0:
        return True
    return bool(np.abs(data.astype(np.float64)).max() < 2.0**53)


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
    code = dict(_engine.BIN_STRATEGIES)[strategy]
    return SparseColumnBins(*_engine.sparse_bins(_doubles(data), indptr, num_samples, code, n_bins))


def _doubles(data: np.ndarray) -> np.ndarray:
    """data as float64 (data itself when it is already)."""
    return np.ascontiguousarray(data, dtype=np.float64)


def _compact(bins: list) -> SparseColumnBins:
    """A list of ColumnBins as SparseColumnBins."""
    kept = np.array([column.kept for column in bins], dtype=bool)
    lengths = np.array([0 if column.kept else column.cuts.size for column in bins], dtype=np.int64)
    pieces = [column.cuts for column in bins if not column.kept]
    ends = np.cumsum(lengths)
    return SparseColumnBins(kept, np.concatenate(pieces) if pieces else np.zeros(0), ends - lengths, ends)


def bin_edges(bins) -> list:
    """Each column's cuts (None for a kept column), of SparseColumnBins or a list of
    ColumnBins; a SparseColumnBins gives views of its cuts, making no ColumnBins."""
    if isinstance(bins, SparseColumnBins):
        cuts = bins.cuts
        return [
            None if kept else cuts[start:end]
            for kept, start, end in zip(bins.kept.tolist(), bins.starts.tolist(), bins.ends.tolist())
        ]
    return [column.cuts for column in bins]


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
    states = _engine.sparse_bin_numbers(_doubles(data), indptr, bins.kept, bins.cuts, bins.starts, bins.ends)
    if binned.all():
        return states
    kept_values = data.astype(np.result_type(np.int32, data.dtype), copy=True)
    take = np.repeat(binned, np.diff(indptr))
    kept_values[take] = states[take]
    return kept_values

"""The selector's input on a Dask cluster: WeightedFeatureSelector.fit on a dask array,
each pass over X (bins, binned states, selection, scores) run on the workers of the
current client, chunk by chunk of whole columns."""
from __future__ import annotations

from typing import Any, Callable, Optional

import dask.array as da
import distributed
import numpy as np
import scipy.sparse

from . import _engine
from ._inputs import feature_matrix, refuse_non_finite
from ._problem import Problem, Progress, Selection, selection_from_engine
from ._sparse_bins import learn_sparse_bins
from .binning import ColumnBins, binned_sparse, learn_column_bins
from ._cluster_blocks import ENGINE_LOCK, aligned, worker_threads
from .distributed import _client, _raw_selection, _shape_only


def _column_chunks(matrix: da.Array) -> list[tuple[int, Any]]:
    """X's chunks of whole columns as (first column, delayed chunk), in column order."""
    columns = matrix.rechunk({0: matrix.shape[0]})
    firsts = np.cumsum((0,) + columns.chunks[1][:-1]).tolist()
    return list(zip(firsts, columns.to_delayed().ravel().tolist()))


def _chunk_bins(chunk, first_feature: int, strategy: str, n_bins: int) -> list:
    """The bins of a chunk's columns, learned as the selector learns them on one machine
    (each column on its own; a sparse chunk's from its stored entries), NaN and infinite
    values refused naming the column."""
    features = feature_matrix(chunk, "X")
    if features.sparse is not None:
        return list(learn_sparse_bins(features.sparse, strategy, n_bins, lambda j: f"X, column {first_feature + j}"))
    columns = features.engine_input
    bins = []
    for j in range(columns.shape[1]):
        column = np.ascontiguousarray(columns[:, j])
        refuse_non_finite(column, f"X, column {first_feature + j}")
        bins.append(learn_column_bins(column, False, strategy, n_bins))
    return bins


def _binned_chunk(chunk, bins: list, dtype: np.dtype):
    """A chunk's states under its columns' bins, of type dtype: a compressed-column
    matrix of the binned stored entries for a sparse chunk (zero's state implied)."""
    features = feature_matrix(chunk, "X")
    if features.sparse is not None:
        return binned_sparse(features.sparse, bins).astype(dtype)
    columns = features.engine_input
    return np.column_stack([column_bins.apply(columns[:, j]) for j, column_bins in enumerate(bins)]).astype(dtype)


def _column_scores(chunk, first_feature: int, labels, weights) -> np.ndarray:
    """The engine's score of each column of a chunk (see _engine.feature_scores)."""
    with ENGINE_LOCK:
        columns = feature_matrix(chunk, "X").engine_input
        return _engine.feature_scores(columns, aligned(labels), None, aligned(weights), worker_threads())


class ClusterInput:
    """A dask array X as WeightedFeatureSelector.fit reads it (a SelectorInput), every
    pass over X on the cluster of the current client: ``features`` (X's shape, checked
    as select checks it), the bins of its columns, the binned states (a dask array), and
    the selection and the scores on them, each bit for bit the answer on one machine (a
    column's bins and score depend on that column alone)."""

    def __init__(self, X: da.Array):
        if X.dtype.kind in "OUS":
            raise TypeError(
                f"WeightedFeatureSelector reads a dask array of numbers, got dtype {X.dtype}: encode strings and "
                "categories as numbers first"
            )
        self.features = feature_matrix(_shape_only(X), "X", refuse_missing=True)
        self.client, _ = _client(None)
        self._matrix = X

    def _each_chunk(self, matrix: da.Array, task: Callable, *arguments) -> list:
        """task(chunk, first column, *arguments) for each chunk of whole columns, in
        column order; the first failure in column order is raised."""
        futures = [
            self.client.submit(task, self.client.compute(chunk), first, *arguments)
            for first, chunk in _column_chunks(matrix)
        ]
        with self.client.as_current():
            distributed.wait(futures)
        for future in futures:
            if future.status == "error":
                future.result()
        return self.client.gather(futures)

    def learn_bins(self, *, strategy: str, n_bins: int, workers: int = 1) -> list[ColumnBins]:
        bins = []
        for chunk_bins in self._each_chunk(self._matrix, _chunk_bins, strategy, n_bins):
            bins.extend(chunk_bins)
        return bins

    def binned(self, bins: list[ColumnBins]) -> da.Array:
        """X's states: X itself where every column is kept, else X binned chunk by
        chunk into one integer or float type that holds every state and kept value."""
        if all(column_bins.kept for column_bins in bins):
            return self._matrix
        dtype = np.result_type(self._matrix.dtype, np.int32)
        columns = self._matrix.rechunk({0: self._matrix.shape[0]})
        firsts = np.cumsum((0,) + columns.chunks[1][:-1]).tolist()
        # Sparse chunks give sparse states.
        meta = scipy.sparse.csc_matrix((0, 0), dtype=dtype) if scipy.sparse.issparse(self._matrix._meta) else None
        return columns.map_blocks(
            lambda chunk, block_info=None: _binned_chunk(
                chunk, bins[firsts[block_info[0]["chunk-location"][1]] :][: chunk.shape[1]], dtype
            ),
            dtype=dtype,
            meta=meta,
        )

    def select(
        self,
        states: da.Array,
        *,
        labels: np.ndarray,
        k: int,
        code: int,
        weights: np.ndarray,
        workers: int,
        progress: Optional[Progress],
    ) -> Selection:
        problem = Problem(self.features, labels, weights, 1)
        with self.client.as_current():
            indices, scores, picked, _ = _raw_selection(self.client, states, problem, code, k, progress)
        return selection_from_engine(indices, scores, picked)

    def feature_scores(
        self, states: da.Array, *, labels: np.ndarray, weights: np.ndarray, workers: int
    ) -> np.ndarray:
        labels_future, weights_future = (
            self.client.scatter(values, broadcast=True, hash=False) for values in (labels, weights)
        )
        scores = self._each_chunk(states, _column_scores, labels_future, weights_future)
        return np.concatenate(scores)

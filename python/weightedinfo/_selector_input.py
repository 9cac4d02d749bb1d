"""What WeightedFeatureSelector.fit reads X through: the checked features, the bins of
their columns, the binned states, and the engine's selection and scores on them, on
this machine or, for a dask array, on a Dask cluster."""
from __future__ import annotations

import sys
from typing import Any, Optional, Protocol

import numpy as np

from . import _engine
from ._inputs import Features, feature_matrix
from ._problem import Progress, Selection, selection_from_engine
from .binning import ColumnBins, binned_input, learn_bins, prepared_columns


class SelectorInput(Protocol):
    """X as the selector's fit reads it; every answer is bit for bit the one machine's."""

    features: Features

    def learn_bins(self, *, strategy: str, n_bins: int, workers: int = 1) -> list[ColumnBins]:
        """The bins of every column (NaN and infinite values refused, naming the column),
        learnt on up to ``workers`` threads."""

    def binned(self, bins: list[ColumnBins]) -> Any:
        """The columns' states under the bins, as the engine reads them."""

    def select(
        self,
        states: Any,
        *,
        labels: np.ndarray,
        k: int,
        code: int,
        weights: np.ndarray,
        workers: int,
        progress: Optional[Progress],
    ) -> Selection:
        """The selection on the states, as the engine decided it."""

    def feature_scores(self, states: Any, *, labels: np.ndarray, weights: np.ndarray, workers: int) -> np.ndarray:
        """Every column's I_w(X_j;y) on its states, in bits."""


class LocalInput:
    """X on this machine: read in place where it can be, binned a block at a time."""

    def __init__(self, X: Any):
        self.features = feature_matrix(X, "X", refuse_missing=True)
        self._prepared: Any = None
        self._prepared_bins: Optional[list[ColumnBins]] = None

    def learn_bins(self, *, strategy: str, n_bins: int, workers: int = 1) -> list[ColumnBins]:
        # The engine learns and applies the bins in one pass, keeping the prepared
        # columns for binned(); the plain way serves columns doubles do not hold exactly.
        prepared = prepared_columns(self.features, strategy, n_bins, workers)
        if prepared is None:
            return learn_bins(self.features, strategy, n_bins)
        self._prepared = prepared
        self._prepared_bins = [ColumnBins(cuts) for cuts in prepared.bin_edges()]
        return self._prepared_bins

    def binned(self, bins: list[ColumnBins]) -> Any:
        if bins is self._prepared_bins:
            return self._prepared
        return binned_input(self.features, bins)

    def select(
        self,
        states: Any,
        *,
        labels: np.ndarray,
        k: int,
        code: int,
        weights: np.ndarray,
        workers: int,
        progress: Optional[Progress],
    ) -> Selection:
        return selection_from_engine(*_engine.select(states, labels, k, code, weights, workers, progress))

    def feature_scores(self, states: Any, *, labels: np.ndarray, weights: np.ndarray, workers: int) -> np.ndarray:
        return _engine.feature_scores(states, labels, None, weights, workers)


def selector_input(X: Any) -> SelectorInput:
    """X read for the selector: on the current Dask client's cluster for a dask array,
    on this machine otherwise."""
    dask_array = sys.modules.get("dask.array")
    if dask_array is not None and isinstance(X, dask_array.Array):
        from ._cluster_input import ClusterInput

        return ClusterInput(X)
    return LocalInput(X)

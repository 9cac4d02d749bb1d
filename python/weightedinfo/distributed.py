"""Weighted greedy feature selection on a Dask cluster (``dask.distributed``), bit for
bit the answer of :func:`weightedinfo.select` on the same data.

A candidate's score depends only on its own column, the class labels, the weights and
the picks so far, so the features are split and the samples are not: X is rechunked
into blocks of whole columns, and every block is scored by the engine's own
``SelectionBlock`` exactly as :func:`weightedinfo.select` scores those columns.

Where the state lives:

- On the workers, one :class:`_Block` per block of columns, prepared once from X's
  chunks: the engine's compact labels of its columns, the class labels and weights,
  and the block's running criterion values (a few doubles per feature), together with
  the labels of the picks it has applied (n bytes each), from which a copy of the
  block is rebuilt when Dask moves or spills it.
- On the client, the answer so far and one future per block. Per position only what
  is new travels: each block's best (score, feature) comes back to the client, which
  decides the position with the engine's tie rule (``_engine.reduce_best``: the first
  feature in feature order among equal scores); the winner's labels (n bytes) go from
  the worker that holds them to every block.

Why the bits are the same: every score is computed by the engine on one worker from
the same prepared columns, class, weights and picks as in :func:`weightedinfo.select`,
whatever the chunking (a rechunk copies values, it computes nothing), and the client
applies the engine's one reduction over the blocks in feature order. A worker scores
its blocks one at a time with its own number of threads, and the engine's answer does
not depend on the number of threads.

Faults: each position's block states are tasks of one graph (prepare from X's chunk,
then apply pick 0, pick 1, ...), so when a worker dies the scheduler recomputes its
blocks on the other workers from X's chunks, replaying the picks so far, and the
selection goes on. A client that loses its scheduler gets ConnectionError.
"""
from __future__ import annotations

import math
import threading
import time
import uuid
from concurrent.futures import CancelledError
from typing import Any, Callable, NamedTuple, Optional

import dask.array as da
import distributed
import numpy as np
from numpy.typing import ArrayLike

from . import _engine
from ._inputs import readable_array
from .selection import Selection, selection_arguments, selection_of

# How long the client waits for a position before it checks that its scheduler still
# answers, and how long that check may take (seconds).
_POLL_SECONDS = 2.0
_PROBE_SECONDS = 30.0

# One engine call at a time in a worker process, each with the worker's threads: a
# worker never runs more engine threads than it was given.
_ENGINE_LOCK = threading.Lock()


class PositionTime(NamedTuple):
    """Where the time of one position went, in seconds: the whole position as the client
    saw it, and the longest time any worker spent in the engine for it (the sum over
    that worker's blocks). The difference is scheduling and transfer."""

    wall: float
    engine: float


def select(
    X: Any,
    y: ArrayLike,
    k: int,
    criterion: str = "jmi",
    weights: Optional[ArrayLike] = None,
    client: Optional[distributed.Client] = None,
) -> Selection:
    """Select k features of X against y under per-sample weights on a Dask cluster.

    Parameters
    ----------
    X : dask.array.Array of shape (n_samples, n_features)
        The features, in any chunking: rechunked into blocks of whole columns, one
        per worker, which stay on the workers for the whole selection. A numpy array
        is accepted too and sent to the workers.
    y : numpy or dask array of shape (n_samples,)
        The class labels.
    k : int
        How many positions to fill, 1 to n_features.
    criterion : str, default="jmi"
        Any criterion of :func:`weightedinfo.select`.
    weights : numpy or dask array of shape (n_samples,), optional
        One weight per sample, used as given; every weight 1 when omitted.
    client : distributed.Client, optional
        The cluster's client; the current one when omitted.

    Returns
    -------
    Selection
        Bit for bit what :func:`weightedinfo.select` returns on the same data,
        whatever the number of workers, their threads and the chunk sizes.

    Raises
    ------
    ValueError, TypeError
        What :func:`weightedinfo.select` raises for the same arguments, with the same
        messages: shapes, lengths, element types, k and the criterion before any work
        is sent to the cluster; the class labels before X is read; X's values as soon
        as the block that holds them is prepared. ValueError too when there is no
        client or the cluster has no worker.
    ConnectionError
        When the client loses its scheduler during the selection.

    Notes
    -----
    A worker that dies during the selection does not change the answer: its blocks
    are rebuilt on the other workers from X's chunks with the picks so far replayed.
    Each block must fit its worker's memory: n_samples bytes per column (four for a
    column of more than 256 states), plus n_samples bytes per pick.
    """
    selection, _ = timed_select(X, y, k, criterion, weights, client)
    return selection


def timed_select(
    X: Any,
    y: ArrayLike,
    k: int,
    criterion: str = "jmi",
    weights: Optional[ArrayLike] = None,
    client: Optional[distributed.Client] = None,
    after_position: Optional[Callable[[int], None]] = None,
) -> tuple[Selection, list[PositionTime]]:
    """:func:`select`, with the time of each position; after_position(position), when
    given, is called on the client after each position is decided."""
    matrix, labels, weight_array, k = _checked(X, y, k, criterion, weights)
    client = _client(client)
    labels, weight_array = _gathered(client, matrix, labels, weight_array, k, criterion)
    code = selection_arguments(_shape_only(matrix, "X"), labels, k, criterion, weight_array)[0]
    _check_class(labels, weight_array, code)
    run = _Run(client, matrix, labels, weight_array, code, k)
    try:
        indices, scores, times = run.positions(after_position)
    finally:
        run.release()
    return selection_of(indices, scores, criterion), times


def _shape_only(array: Any, name: str) -> np.ndarray:
    """An array of the dtype select would read from array and of its shape, holding no
    data (every element is one zero): what the checks of select look at, without the
    values. The dtype is checked first, as select checks it."""
    dtype = readable_array(np.empty(0, dtype=array.dtype), name).dtype
    if any(isinstance(size, float) and math.isnan(size) for size in array.shape):
        raise ValueError(f"{name} has chunks of unknown size: call {name}.compute_chunk_sizes() first")
    return np.lib.stride_tricks.as_strided(np.zeros(1, dtype=dtype), shape=array.shape, strides=(0,) * array.ndim)


def _is_dask(array: Any) -> bool:
    return isinstance(array, da.Array)


def _checked(X: Any, y: Any, k: Any, criterion: str, weights: Any) -> tuple[da.Array, Any, Any, int]:
    """Every check of select that needs no value of a dask array, in select's order,
    before anything is sent to the cluster: (X as a dask array, y and the weights as
    given or checked, k)."""
    X_view = _shape_only(X, "X") if _is_dask(X) else X
    y_view = _shape_only(y, "y") if _is_dask(y) else y
    weights_view = _shape_only(weights, "weights") if _is_dask(weights) else weights
    _, features, labels, weight_array, k = selection_arguments(X_view, y_view, k, criterion, weights_view)
    matrix = X if _is_dask(X) else da.from_array(features, chunks=(features.shape[0], features.shape[1]))
    return (
        matrix,
        y if _is_dask(y) else labels,
        weights if _is_dask(weights) else weight_array,
        k,
    )


def _client(client: Optional[distributed.Client]) -> distributed.Client:
    if client is not None:
        return client
    try:
        return distributed.Client.current()
    except ValueError:
        raise ValueError(
            "weightedinfo.distributed.select needs a distributed.Client: pass client=, or create one first"
        ) from None


def _gathered(
    client: distributed.Client, matrix: da.Array, y: Any, weights: Any, k: int, criterion: str
) -> tuple[np.ndarray, np.ndarray]:
    """y and the weights on the client, checked as select checks them (a dask array
    is computed on the cluster first)."""
    if _is_dask(y):
        y = client.compute(y).result()
    if _is_dask(weights):
        weights = client.compute(weights).result()
    _, _, labels, weight_array, _ = selection_arguments(_shape_only(matrix, "X"), y, k, criterion, weights)
    return labels, weight_array


def _check_class(labels: np.ndarray, weights: np.ndarray, code: int) -> None:
    """select's refusals of the class labels (their preparation, one class only) on
    the client, before X is read: the engine's block refuses them first, here on one
    column of zeros."""
    _engine.SelectionBlock(np.zeros((labels.shape[0], 1), dtype=np.uint8), 0, labels, weights, code, 1, 1)


def _worker_threads() -> int:
    """The threads of the worker this runs on (1 outside a worker)."""
    try:
        return max(1, int(distributed.get_worker().state.nthreads))
    except ValueError:
        return 1


class _Block:
    """The engine's state of one block of whole columns, on one worker.

    Holds the engine's SelectionBlock (prepared columns, class, weights, running
    criterion values), the picks applied so far and the best it offered last. Dask
    copies it (to move or spill it) by its prepared columns and picks: the copy is
    rebuilt from them by the same calls in the same order, so it holds the same bits.
    """

    def __init__(self, columns: np.ndarray, first_feature: int, labels, weights, code: int, k: int):
        columns, labels, weights = _aligned(columns), _aligned(labels), _aligned(weights)
        self.first_feature = first_feature
        self.num_features = columns.shape[1]
        self._setup = (first_feature, labels, weights, code, k)
        self._picks: list[tuple[Any, int, int]] = []
        self._offer: Optional[tuple[int, tuple[float, int], float]] = None
        self._num_samples = columns.shape[0]
        start = time.perf_counter()
        with _ENGINE_LOCK:
            self._engine = _engine.SelectionBlock(columns, first_feature, labels, weights, code, k, _worker_threads())
        self._prepare_seconds = time.perf_counter() - start

    @property
    def position(self) -> int:
        """The position the block offers its best for next: one per pick applied."""
        return len(self._picks)

    def step(self, position: int, pick: Optional[tuple[Any, int, int]]) -> tuple[float, int, float]:
        """The block's best (score, feature) at the position, after the previous
        position's pick (None at position 0), and the seconds the engine took for both.
        Asked again for the same position (a task run twice), the same answer."""
        if self._offer is not None and self._offer[0] == position:
            return (*self._offer[1], self._offer[2])
        if self.position != position - (pick is not None):
            raise RuntimeError(
                f"the block of feature {self.first_feature} has {self.position} picks, "
                f"not those before position {position}"
            )
        start = time.perf_counter()
        with _ENGINE_LOCK:
            if pick is not None:
                labels, num_states, feature = _aligned(pick[0]), pick[1], pick[2]
                self._engine.add_pick(labels, num_states, feature)
                self._picks.append((labels, num_states, feature))
            best = self._engine.best()
        seconds = time.perf_counter() - start + (self._prepare_seconds if position == 0 else 0.0)
        self._offer = (position, best, seconds)
        return (*best, seconds)

    def offered(self, position: int) -> bool:
        return self._offer is not None and self._offer[0] == position

    def labels(self, feature: int) -> tuple[Any, int]:
        with _ENGINE_LOCK:
            return self._engine.labels(feature)

    def __sizeof__(self) -> int:
        return self._num_samples * (self.num_features + len(self._picks))

    def __reduce__(self):
        columns = [self.labels(self.first_feature + j)[0] for j in range(self.num_features)]
        offered = None if self._offer is None else self._offer[0]
        return (_rebuilt_block, (np.column_stack(columns), self._setup, self._picks, offered))


def _rebuilt_block(columns: np.ndarray, setup: tuple, picks: list, offered: Optional[int]) -> _Block:
    """A block prepared from its prepared columns, with the picks replayed as the
    selection applied them (the best of each position, then the next pick)."""
    block = _Block(columns, *setup)
    for position in range(len(picks) + (offered is not None)):
        block.step(position, picks[position - 1] if position else None)
    return block


def _aligned(array: np.ndarray) -> np.ndarray:
    """The array in native, aligned, contiguous memory with numpy's own dtype object, as
    the engine reads it (an array that arrives over the network may be unaligned, and
    its dtype is a copy)."""
    array = np.require(array, requirements=["C", "A"])
    return array.view(np.dtype(array.dtype.str))


def _prepare_block(chunk, first_feature: int, labels, weights, code: int, k: int) -> _Block:
    """The block of a chunk of whole columns, X's values read as select reads them."""
    return _Block(readable_array(chunk, "X"), first_feature, labels, weights, code, k)


def _block_step(block: _Block, pick: Optional[tuple[Any, int, int]], position: int) -> tuple[float, int, float, str]:
    """The block's best at the position after the previous position's pick, the
    engine's seconds for it, and the worker's address. Advances the block in place:
    the block's next state (_block_after) is this same object."""
    return (*block.step(position, pick), distributed.get_worker().address)


def _block_after(block: _Block, offer: tuple, position: int) -> _Block:
    """The block once it has offered its best at the position (the same object)."""
    if not block.offered(position):
        raise RuntimeError(f"the block of feature {block.first_feature} has not offered its best at {position}")
    return block


def _pick_labels(block: _Block, feature: int) -> tuple[Any, int, int]:
    labels, num_states = block.labels(feature)
    return labels, num_states, feature


class _Run:
    """One selection's futures on the client: one per block, replaced at each position."""

    def __init__(self, client: distributed.Client, matrix: da.Array, labels, weights, code: int, k: int):
        self.client = client
        self.code = code
        self.k = k
        self.token = uuid.uuid4().hex
        workers = sorted(client.scheduler_info()["workers"])
        if not workers:
            raise ValueError("the Dask cluster has no worker")
        num_features = matrix.shape[1]
        num_blocks = min(len(workers), num_features)
        widths = [num_features // num_blocks + (b < num_features % num_blocks) for b in range(num_blocks)]
        self.firsts = np.cumsum([0] + widths[:-1]).tolist()
        chunks = matrix.rechunk((matrix.shape[0], tuple(widths))).to_delayed().ravel()
        self.futures: list[distributed.Future] = []
        labels_future = client.scatter(labels, broadcast=True, hash=False)
        weights_future = client.scatter(weights, broadcast=True, hash=False)
        self.blocks = []
        self.pick: Optional[distributed.Future] = None
        for b, chunk in enumerate(chunks):
            where = dict(workers=[workers[b % len(workers)]], allow_other_workers=True)
            chunk_future = client.compute(chunk, **where)
            self.blocks.append(
                client.submit(
                    _prepare_block,
                    chunk_future,
                    self.firsts[b],
                    labels_future,
                    weights_future,
                    code,
                    k,
                    key=self._key("block", b, 0),
                    **where,
                )
            )
        self.scattered = [labels_future, weights_future]

    def _key(self, kind: str, block: int, position: int) -> str:
        return f"weightedinfo-{kind}-{self.token}-{block}-{position}"

    def positions(self, after_position: Optional[Callable[[int], None]]):
        indices = np.zeros(self.k, dtype=np.int32)
        scores = np.zeros(self.k, dtype=np.float64)
        times: list[PositionTime] = []
        position = 0
        try:
            for position in range(self.k):
                if not self._position(position, indices, scores, times, after_position):
                    break
        except CancelledError as error:
            # The client cancels every future when its connection to the scheduler closes.
            if self.client.status != "running":
                raise self._lost(position) from error
            raise
        return indices, scores, times

    def _position(
        self,
        position: int,
        indices: np.ndarray,
        scores: np.ndarray,
        times: list[PositionTime],
        after_position: Optional[Callable[[int], None]],
    ) -> bool:
        """Decides one position (every block's best, the reduction, the engine's
        decision) and sends its pick on; False when the selection ends there."""
        start = time.perf_counter()
        bests = [
            self.client.submit(_block_step, block, self.pick, position, key=self._key("best", b, position))
            for b, block in enumerate(self.blocks)
        ]
        # A block's next state is a task of its own beside the best, off the path the
        # client waits on; it keeps the graph's line from X's chunk through every pick.
        self.blocks = [
            self.client.submit(_block_after, block, best, position, key=self._key("block", b, position + 1))
            for b, (block, best) in enumerate(zip(self.blocks, bests))
        ]
        answers = self._results(bests, position)
        score, feature = _engine.reduce_best([(answer[0], answer[1]) for answer in answers])
        index, written, pick, ends, later_index = _engine.decide_position(self.code, position, score, feature)
        indices[position], scores[position] = index, written
        engine: dict[str, float] = {}
        for answer in answers:
            engine[answer[3]] = engine.get(answer[3], 0.0) + answer[2]
        times.append(PositionTime(time.perf_counter() - start, max(engine.values())))
        if after_position is not None:
            after_position(position)
        if ends:
            indices[position + 1 :] = later_index
            return False
        if position + 1 < self.k:
            # The pick's labels, from the worker of the block that holds it, go to
            # every block with the next position's step.
            owner = int(np.searchsorted(self.firsts, pick, side="right")) - 1
            self.pick = self.client.submit(
                _pick_labels, self.blocks[owner], pick, key=self._key("pick", owner, position)
            )
        return True

    def _results(self, futures: list[distributed.Future], position: int) -> list[tuple]:
        """The futures' values in block order, waiting in bounded steps; the first
        failure in block order is raised as the task raised it."""
        while True:
            try:
                with self.client.as_current():
                    distributed.wait(futures, timeout=_POLL_SECONDS)
                break
            except TimeoutError:
                self._probe(position)
            except CancelledError:
                break
        for future in futures:
            if future.status == "error":
                future.result()
            if future.status != "finished":
                if self.client.status != "running":
                    raise self._lost(position)
                raise RuntimeError(f"a task of position {position} ended as {future.status}: {future.key}")
        try:
            return self.client.gather(futures)
        except Exception as error:
            if self.client.status != "running":
                raise self._lost(position) from error
            raise

    def _probe(self, position: int) -> None:
        """Raises ConnectionError unless the scheduler answers within a bound."""
        if self.client.status != "running":
            raise self._lost(position)
        try:
            self.client.sync(self.client.scheduler.identity, callback_timeout=_PROBE_SECONDS)
        except Exception as error:
            raise self._lost(position) from error

    def _lost(self, position: int) -> ConnectionError:
        return ConnectionError(
            f"weightedinfo.distributed.select lost its Dask scheduler ({self.client.scheduler.address}) "
            f"at position {position}: the selection did not finish"
        )

    def release(self) -> None:
        self.blocks = []
        self.pick = None
        self.scattered = []

"""Weighted greedy feature selection on a Dask cluster (``dask.distributed``), bit for
bit the answer of :func:`weightedinfo.select` on the same data.

A candidate's score depends only on its own column, the class labels, the weights and
the picks so far, so the features are split and the samples are not: X's chunks are
made whole columns, and every column is scored by the engine's own ``SelectionBlock``
exactly as :func:`weightedinfo.select` scores it.

Where the state lives:

- On each worker, one :class:`_Block`, prepared once from the chunks of X the worker
  computed or holds (a few move so that every worker scores an even share): the
  engine's compact labels of its columns, the class labels and weights, the running
  criterion values (a few doubles per feature), and the labels of the picks applied
  (n bytes each), from which a copy of the block is rebuilt when Dask moves or spills
  it.
- On the client, the answer so far, one future per block and one per pick (the picks'
  labels stay on the workers), and X's task graph. Per position only what is new
  travels: each block's best (score, feature) comes back to the client, which decides
  the position with the engine's tie rule over the blocks' bests in feature order
  (``_engine.reduce_best``: the first feature among equal scores, then
  ``_engine.decide_position``); the pick's labels (n bytes) go from the worker that
  holds them to every block.

Why the bits are the same: every score is computed by the engine from the same
prepared columns, class, weights and picks as in :func:`weightedinfo.select`, whatever
the chunking (a rechunk copies values, it computes nothing); the engine's answer does
not depend on its number of threads; and the one reduction keeps the feature order.
A worker scores its block one engine call at a time with its own number of threads.

Faults: Dask forgets a task once its result is in memory and nothing waits for it, so
the client rebuilds a block lost with its worker itself: prepared again from X's
chunks (X's graph computes them anew) with the picks so far replayed by the same
engine calls, and the selection goes on. A client that loses its scheduler gets
ConnectionError.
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
from dask.utils import stringify
from numpy.typing import ArrayLike

from . import _engine
from ._inputs import Features, feature_matrix
from ._problem import (
    Problem,
    Selection,
    criterion_code,
    position_count,
    run_engine,
    selection_from_engine,
    selection_problem,
)

# How long the client waits for a position before it checks that its scheduler still
# answers, and how long that check may take (seconds).
_POLL_SECONDS = 2.0
_PROBE_SECONDS = 30.0

# Blocks per worker at most: X's column chunks are kept as blocks where they are (no
# copy, no transfer) unless there are more than this many per worker, and then
# neighbours are joined.
_BLOCKS_PER_WORKER = 4

# How many times one selection rebuilds blocks lost with their workers before it gives up.
_MAX_REBUILDS = 8

# One engine call at a time in a worker process, each with the worker's threads: a
# worker never runs more engine threads than it was given.
_ENGINE_LOCK = threading.Lock()


class PositionTime(NamedTuple):
    """Where the time of one position went, in seconds: the whole position as the client
    saw it, and the longest time any worker spent in the engine for it (the sum over
    that worker's blocks; the difference is scheduling and transfer); and how many
    blocks lost with a worker were rebuilt during it."""

    wall: float
    engine: float
    rebuilt_blocks: int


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
        The features, in any chunking: rechunked into blocks of whole columns (X's
        column chunks where there are at most four per worker, neighbours joined
        otherwise), which stay on the workers for the whole selection. Numbers only
        (bool, integers, floats). A numpy array is accepted too and sent to the
        workers.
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
    after_position: Optional[Callable[[int, int, float], Any]] = None,
) -> tuple[Selection, list[PositionTime]]:
    """:func:`select`, with the time of each position; after_position(position, feature,
    score), when given, is called on the client once each position is decided (feature
    -1 for a position without a pick)."""
    code = criterion_code(criterion)
    matrix, y, weights, k = _checked(X, y, k, weights)
    client = _client(client)
    problem = _problem(client, matrix, y, weights)
    indices, scores, times = _raw_selection(client, matrix, problem, code, k, after_position)
    return selection_from_engine(indices, scores, criterion), times


def _raw_selection(
    client: distributed.Client,
    matrix: da.Array,
    problem: Problem,
    code: int,
    k: int,
    after_position: Optional[Callable[[int, int, float], Any]],
) -> tuple[np.ndarray, np.ndarray, list[PositionTime]]:
    """The engine's raw answer (indices and scores of every position, as _engine.select
    writes them) on the cluster, and the time of each position."""
    run_engine(lambda: _check_class(problem, code), problem)
    run = _Run(client, matrix, problem.labels, problem.weights, code, k)
    try:
        return run.positions(after_position)
    finally:
        run.release()


def _is_dask(array: Any) -> bool:
    return isinstance(array, da.Array)


def _shape_only(array: da.Array) -> np.ndarray:
    """An array of array's shape and of the dtype select reads from it, holding no data
    (every element is one zero): what select's checks of shapes and element types look
    at, without the values. Strings and objects stand as float64 here: their values
    are read later."""
    if any(isinstance(size, float) and math.isnan(size) for size in array.shape):
        raise ValueError(
            f"a dask array of shape {array.shape} has chunks of unknown size: call its compute_chunk_sizes() first"
        )
    dtype = array.dtype
    if dtype.kind in "OUS":
        dtype = np.dtype(np.float64)
    elif dtype.kind == "f" and dtype.itemsize == 2:
        dtype = np.dtype(np.float32)
    dtype = dtype.newbyteorder("=")
    return np.lib.stride_tricks.as_strided(np.zeros(1, dtype=dtype), shape=array.shape, strides=(0,) * array.ndim)


def _checked(X: Any, y: Any, k: Any, weights: Any) -> tuple[da.Array, Any, Any, int]:
    """select's checks of X, y, the weights and k that read no value of a dask array,
    in select's order, before anything is sent to the cluster: (X as a dask array, y
    and the weights, k)."""
    views = [_shape_only(value) if _is_dask(value) else value for value in (X, y, weights)]
    problem = selection_problem(*views, None, check_floors=False)
    k = position_count(k, problem.features.shape[1])
    if not _is_dask(X):
        features = problem.features
        values = features.array if features.array is not None else features.block(0, features.shape[1])
        return da.from_array(values, chunks=values.shape), problem.labels, problem.weights, k
    if X.dtype.kind in "OUS":
        raise TypeError(
            f"weightedinfo.distributed.select reads a dask array of numbers, got dtype {X.dtype}: encode strings "
            "and categories as numbers first"
        )
    return X, y, weights, k


def _client(client: Optional[distributed.Client]) -> distributed.Client:
    if client is not None:
        return client
    try:
        return distributed.Client.current()
    except ValueError:
        raise ValueError(
            "selection on a Dask cluster needs a distributed.Client: create one first (or pass client= to "
            "weightedinfo.distributed.select)"
        ) from None


def _problem(client: distributed.Client, matrix: da.Array, y: Any, weights: Any) -> Problem:
    """y and the weights on the client, checked and converted as select does it (a dask
    array is computed on the cluster first); X stands by its shape only."""
    if _is_dask(y):
        y = client.compute(y).result()
    if _is_dask(weights):
        weights = client.compute(weights).result()
    return selection_problem(_shape_only(matrix), y, weights, None, check_floors=False)


def _check_class(problem: Problem, code: int) -> None:
    """select's refusals of the class labels (their preparation, one class only) on
    the client, before X is read: the engine's block refuses them before its columns,
    here on one column of zeros."""
    zeros = np.zeros((problem.labels.shape[0], 1), dtype=np.uint8)
    _engine.SelectionBlock(zeros, 0, _aligned(problem.labels), problem.weights, code, 1, 1)


def _worker_threads() -> int:
    """The threads of the worker this runs on (1 outside a worker)."""
    try:
        return max(1, int(distributed.get_worker().state.nthreads))
    except ValueError:
        return 1


class _Block:
    """The engine's state of the blocks of whole columns one worker holds.

    Holds one engine SelectionBlock per part (a run of neighbouring columns: prepared
    columns, class, weights, running criterion values), the picks applied so far and
    the best it offered last; the parts come in feature order. Dask copies it (to move
    or spill it) by its prepared columns and picks: the copy is rebuilt from them by
    the same calls in the same order, so it holds the same bits.
    """

    def __init__(self, parts: list[tuple[np.ndarray, int]], labels, weights, code: int, k: int):
        labels, weights = _aligned(labels), _aligned(weights)
        self.first_feature = parts[0][1]
        self._setup = (labels, weights, code, k)
        self._firsts = [first for _, first in parts]
        self._widths = [columns.shape[1] for columns, _ in parts]
        self._num_samples = labels.shape[0]
        self._picks: list[tuple[Any, int, int]] = []
        self._offer: Optional[tuple[int, tuple[float, int], float]] = None
        start = time.perf_counter()
        threads = _worker_threads()
        with _ENGINE_LOCK:
            self._engines = [
                _engine.SelectionBlock(_aligned(columns), first, labels, weights, code, k, threads)
                for columns, first in parts
            ]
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
                for engine_block in self._engines:
                    engine_block.add_pick(labels, num_states, feature)
                self._picks.append((labels, num_states, feature))
            best = _engine.reduce_best([engine_block.best() for engine_block in self._engines])
        seconds = time.perf_counter() - start + (self._prepare_seconds if position == 0 else 0.0)
        self._offer = (position, best, seconds)
        return (*best, seconds)

    def labels(self, feature: int) -> tuple[Any, int]:
        part = int(np.searchsorted(self._firsts, feature, side="right")) - 1
        with _ENGINE_LOCK:
            return self._engines[part].labels(feature)

    def __sizeof__(self) -> int:
        return self._num_samples * (sum(self._widths) + len(self._picks))

    def __reduce__(self):
        parts = [
            (np.column_stack([self.labels(first + j)[0] for j in range(width)]), first)
            for first, width in zip(self._firsts, self._widths)
        ]
        offered = None if self._offer is None else self._offer[0]
        return (_rebuilt_block, (parts, self._setup, self._picks, offered))


def _rebuilt_block(parts: list, setup: tuple, picks: list, offered: Optional[int]) -> _Block:
    """A block prepared from its prepared columns, with the picks replayed as the
    selection applied them (the best of each position, then the next pick)."""
    block = _Block(parts, *setup)
    for position in range(len(picks) + (offered is not None)):
        block.step(position, picks[position - 1] if position else None)
    return block


def _aligned(array: np.ndarray) -> np.ndarray:
    """The array in native, aligned, contiguous memory with numpy's own dtype object, as
    the engine reads it (an array that arrives over the network may be unaligned, and
    its dtype is a copy)."""
    array = np.require(array, requirements=["C", "A"])
    return array.view(np.dtype(array.dtype.str))


def _prepare_block(firsts: list[int], labels, weights, code: int, k: int, *chunks) -> _Block:
    """The block of chunks of whole columns (the first global column of each given),
    X's values read as select reads them, and its refusals explained as select
    explains them."""
    parts = [(feature_matrix(chunk, "X").engine_input, first) for chunk, first in zip(chunks, firsts)]

    def read_block(begin: int, end: int) -> np.ndarray:
        columns, first = next((columns, first) for columns, first in parts if first <= begin < first + columns.shape[1])
        return columns[:, begin - first : end - first]

    by_feature = Features((labels.shape[0], firsts[-1] + parts[-1][0].shape[1]), None, read_block)
    return run_engine(lambda: _Block(parts, labels, weights, code, k), Problem(by_feature, labels, weights, 1))


def _block_step(block: _Block, pick: Optional[tuple[Any, int, int]], position: int) -> tuple[float, int, float, str]:
    """The block's best at the position after the previous position's pick, the
    engine's seconds for it, and the worker's address. Advances the block in place:
    the block's next state (_block_after) is this same object."""
    return (*block.step(position, pick), distributed.get_worker().address)


def _block_after(
    block: _Block, offer: tuple, pick: Optional[tuple[Any, int, int]], position: int
) -> _Block:
    """The block once it has offered its best at the position: the object _block_step
    advanced, or, when Dask ran that step on a copy elsewhere, this one advanced by the
    same step here (same bits)."""
    block.step(position, pick)
    return block


def _pick_labels(block: _Block, feature: int) -> tuple[Any, int, int]:
    labels, num_states = block.labels(feature)
    return labels, num_states, feature


def _balanced_parts(widths: list[int], placed: list[str], workers: list[str]) -> dict[str, list[int]]:
    """The parts (by index, in column order) each worker takes: those whose chunk it
    holds up to an even share of the columns, the rest to the least loaded workers
    (their chunks move once), so that no worker scores much more than its share."""
    share = sum(widths) / len(workers)
    load = {worker: 0 for worker in workers}
    taken: dict[str, list[int]] = {worker: [] for worker in workers}
    left = []
    for part, (width, worker) in enumerate(zip(widths, placed)):
        if worker in load and load[worker] + width <= share + width / 2:
            load[worker] += width
            taken[worker].append(part)
        else:
            left.append(part)
    for part in left:
        worker = min(load, key=lambda candidate: (load[candidate], candidate))
        load[worker] += widths[part]
        taken[worker].append(part)
    return {worker: sorted(parts) for worker, parts in taken.items() if parts}


def _refused_column(error: BaseException) -> int:
    """The column a refusal names ("X, column j: ..."), or -1 for any other failure."""
    message = str(error)
    if message.startswith("X, column "):
        return int(message[len("X, column ") :].split(":", 1)[0].split(" ", 1)[0])
    return -1


def _block_widths(column_chunks: tuple[int, ...], num_workers: int) -> list[int]:
    """The widths of the blocks of whole columns: X's column chunks, neighbours joined
    while a block stays within an even share of the columns among the most blocks the
    workers take, and chunks wider than that share split."""
    share = -(-sum(column_chunks) // max(1, num_workers * _BLOCKS_PER_WORKER))
    widths: list[int] = []
    open_width = 0
    for width in column_chunks:
        if open_width and open_width + width > share:
            widths.append(open_width)
            open_width = 0
        while width > share:
            widths.append(share)
            width -= share
        open_width += width
    if open_width:
        widths.append(open_width)
    return widths


class _Run:
    """One selection's futures on the client: each block's latest state, the picks so
    far (their labels stay on the workers), and the chunks of X, from which a block lost
    with its worker is rebuilt: prepared again and the picks so far replayed."""

    def __init__(self, client: distributed.Client, matrix: da.Array, labels, weights, code: int, k: int):
        self.client = client
        self.code = code
        self.k = k
        self.token = uuid.uuid4().hex
        self.labels = labels
        self.weights = weights
        self.workers = sorted(client.scheduler_info()["workers"])
        if not self.workers:
            raise ValueError("the Dask cluster has no worker")
        widths = _block_widths(matrix.chunks[1], len(self.workers))
        # Parts: runs of whole columns, X's chunks where they allow. Each worker's block
        # holds the parts whose chunks it computed or holds, so no column moves.
        self.firsts = np.cumsum([0] + widths[:-1]).tolist()
        self.chunks = matrix.rechunk((matrix.shape[0], tuple(widths))).to_delayed().ravel().tolist()
        self.picks: list[tuple[int, distributed.Future]] = []
        self.scattered: list[distributed.Future] = []
        self.rebuilds = 0
        self.rebuilt_blocks = 0
        chunk_futures = client.compute(self.chunks)
        self._wait(chunk_futures, 0)
        for future in chunk_futures:
            if future.status == "error":
                future.result()
        holders = client.who_has(chunk_futures)
        placed = [sorted(holders[stringify(future.key)])[0] for future in chunk_futures]
        by_worker = _balanced_parts(widths, placed, self.workers)
        self.where = sorted(by_worker, key=lambda worker: by_worker[worker])
        self.parts = [by_worker[worker] for worker in self.where]
        self.block_of_part = np.empty(len(widths), dtype=np.int64)
        for b, parts in enumerate(self.parts):
            self.block_of_part[parts] = b
        self.blocks = [self._prepared(b, [chunk_futures[part] for part in parts]) for b, parts in enumerate(self.parts)]

    def _key(self, kind: str, block: int, position: int) -> str:
        return f"weightedinfo-{kind}-{self.token}-{self.rebuilds}-{block}-{position}"

    def _prepared(self, b: int, chunks: Optional[list] = None) -> distributed.Future:
        """Block b prepared from its chunks of X (computed anew from X's graph when not
        given) where they are."""
        if not self.scattered or any(future.status != "finished" for future in self.scattered):
            self.scattered = [
                self.client.scatter(values, broadcast=True, hash=False) for values in (self.labels, self.weights)
            ]
        parts = self.parts[b]
        if chunks is None:
            chunks = self.client.compute([self.chunks[part] for part in parts])
        firsts = [self.firsts[part] for part in parts]
        return self.client.submit(
            _prepare_block,
            firsts,
            *self.scattered,
            self.code,
            self.k,
            *chunks,
            key=self._key("block", b, 0),
            workers=[self.where[b]],
            allow_other_workers=True,
        )

    def _wait(self, futures: list[distributed.Future], position: int) -> None:
        """Waits for the futures in bounded steps, checking that the scheduler answers."""
        while True:
            try:
                with self.client.as_current():
                    distributed.wait(futures, timeout=_POLL_SECONDS)
                return
            except TimeoutError:
                self._probe(position)
            except CancelledError:
                return

    def _pick_before(self, position: int) -> Optional[distributed.Future]:
        return self.picks[position - 1][1] if position else None

    def positions(self, after_position: Optional[Callable[[int, int, float], Any]]):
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

    def _steps(self, position: int, blocks: list[int]) -> dict[int, distributed.Future]:
        """The position's step of the given blocks: each block's best after the previous
        pick, and its next state, a task of its own beside the best (off the path the
        client waits on)."""
        bests: dict[int, distributed.Future] = {}
        self._repair_picks(self.blocks)
        pick = self._pick_before(position)
        if position and pick is None:
            return bests
        for b in blocks:
            state = self.blocks[b]
            try:
                best = self.client.submit(_block_step, state, pick, position, key=self._key("best", b, position))
                self.blocks[b] = self.client.submit(
                    _block_after, state, best, pick, position, key=self._key("block", b, position + 1)
                )
            except CancelledError:
                continue  # the state or the pick is gone: the block is rebuilt
            bests[b] = best
        return bests

    def _position(
        self,
        position: int,
        indices: np.ndarray,
        scores: np.ndarray,
        times: list[PositionTime],
        after_position: Optional[Callable[[int, int, float], Any]],
    ) -> bool:
        """Decides one position (every block's best, the reduction, the engine's
        decision) and sends its pick on; False when the selection ends there."""
        start = time.perf_counter()
        rebuilt_before = self.rebuilt_blocks
        bests = self._steps(position, list(range(len(self.blocks))))
        answers = self._results(bests, position)
        # A block's parts are not neighbours of the next block's: the blocks' bests are
        # offered in feature order, so the rule keeps the first of equal scores.
        candidates = sorted(((answer[0], answer[1]) for answer in answers), key=lambda candidate: candidate[1])
        score, feature = _engine.reduce_best(candidates)
        index, written, pick, ends, later_index = _engine.decide_position(self.code, position, score, feature)
        indices[position], scores[position] = index, written
        engine: dict[str, float] = {}
        for answer in answers:
            engine[answer[3]] = engine.get(answer[3], 0.0) + answer[2]
        times.append(
            PositionTime(time.perf_counter() - start, max(engine.values()), self.rebuilt_blocks - rebuilt_before)
        )
        if after_position is not None:
            after_position(position, feature if feature >= 0 and index == feature else -1, written)
        if ends:
            indices[position + 1 :] = later_index
            return False
        if position + 1 < self.k:
            # The pick's labels, from the worker of the block that holds it, go to
            # every block with the next position's step.
            self.picks.append((pick, None))
            self._repair_picks(self.blocks)
        return True

    def _repair_picks(self, sources: list[distributed.Future]) -> None:
        """Reads every pick not yet read, or whose labels went with a worker, from its
        block (a pick's labels do not change with the block's state); a pick whose
        block went too waits for the block's rebuild."""
        for j, (feature, future) in enumerate(self.picks):
            if future is None or future.status in ("cancelled", "lost"):
                try:
                    self.picks[j] = (feature, self._labels_of(feature, sources, j))
                except CancelledError:
                    self.picks[j] = (feature, None)

    def _labels_of(self, feature: int, states: list[distributed.Future], position: int) -> distributed.Future:
        owner = int(self.block_of_part[int(np.searchsorted(self.firsts, feature, side="right")) - 1])
        return self.client.submit(_pick_labels, states[owner], feature, key=self._key("pick", owner, position))

    def _results(self, bests: dict[int, distributed.Future], position: int) -> list[tuple]:
        """The bests' values in block order, waiting in bounded steps and rebuilding the
        blocks lost with a worker; the first failure in block order is raised as the
        task raised it."""
        while True:
            lost = [b for b in range(len(self.blocks)) if b not in bests or bests[b].status == "cancelled"]
            if lost:
                if self.client.status != "running":
                    raise self._lost(position)
                bests.update(self._rebuilt(lost, position))
                continue
            futures = [bests[b] for b in range(len(self.blocks))]
            self._wait(futures, position)
            erred = [future for future in futures if future.status == "error"]
            if erred:
                # The refusal of the first column in feature order, as select gives it.
                min(erred, key=lambda future: _refused_column(future.exception())).result()
            if self.client.status != "running":
                raise self._lost(position)
            if all(future.status == "finished" for future in futures):
                break
        try:
            return self.client.gather(futures)
        except Exception as error:
            if self.client.status != "running":
                raise self._lost(position) from error
            raise

    def _rebuilt(self, lost: list[int], position: int) -> dict[int, distributed.Future]:
        """Dask forgets a task once its result is in memory and no one waits for it, so
        the blocks that went with a worker are rebuilt from here: prepared again from
        X's chunks (X's graph computes them anew), the picks so far replayed by the same
        steps, and the position's step submitted again; a pick whose labels went too is
        read again from its block."""
        self.rebuilds += 1
        self.rebuilt_blocks += len(lost)
        if self.rebuilds > _MAX_REBUILDS:
            raise RuntimeError(f"weightedinfo.distributed.select lost blocks {_MAX_REBUILDS} times; giving up")
        self.workers = sorted(self.client.scheduler_info()["workers"]) or self.workers
        prepared = {b: self._prepared(b) for b in lost}
        sources = list(self.blocks)
        for b, future in prepared.items():
            sources[b] = future
        self._repair_picks(sources)
        for b, future in prepared.items():
            self.blocks[b] = future
        for replayed in range(position):
            self._steps(replayed, lost)
        return self._steps(position, lost)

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
        self.picks = []
        self.scattered = []

"""The worker side of selection on a Dask cluster: the blocks of whole columns a
worker process holds for a selection in progress, and the tasks the client sends them.

A worker holds one :class:`Block` per selection (by the selection's token), in this
process's memory and outside Dask's store: Dask neither copies, moves nor spills it,
and it goes when the selection releases it or the process ends. Parts of X arrive and
leave as Dask tasks (their chunks are Dask's data); a position's step is a direct call
from the client (:func:`step_here`), with the pick's labels fetched from the worker
that holds them, and no task. Every call names the worker it was meant for; run
anywhere else it raises :class:`BlockMissing` instead of touching another worker's
block.
"""
from __future__ import annotations

import asyncio
import pickle
import threading
import time
from concurrent.futures import ThreadPoolExecutor
from typing import Any, Optional

import distributed
import numpy as np
import scipy.sparse

from . import _engine
from ._floor_rule import column_findings
from ._inputs import ColumnSource, Features, feature_matrix
from ._problem import Problem, run_engine

# One engine call at a time in a worker process, each with the worker's threads: a
# worker never runs more engine threads than it was given.
ENGINE_LOCK = threading.Lock()

# The blocks of the selections in progress in this process, by selection token.
_HELD: dict[str, "Block"] = {}
_HELD_LOCK = threading.Lock()

# The thread that runs the steps of this process's blocks, off the worker's event loop
# and outside Dask's task threads (made when first needed).
_STEPS: list[ThreadPoolExecutor] = []

Pick = tuple[np.ndarray, int, int]
"""A pick as every block applies it: its labels, its number of states, its feature."""


class BlockMissing(RuntimeError):
    """A task reached a worker that holds no block of the selection for it: the worker
    it was meant for went (or restarted), and Dask ran the task elsewhere."""

    def __init__(self, token: str, address: str, ran_on: str):
        super().__init__(f"worker {address} holds no block of selection {token} (the task ran on {ran_on})")
        self.token = token
        self.address = address
        self.ran_on = ran_on

    def __reduce__(self):
        return (BlockMissing, (self.token, self.address, self.ran_on))


def aligned(array: np.ndarray) -> np.ndarray:
    """The array in native, aligned, contiguous memory with numpy's own dtype object, as
    the engine reads it (an array that arrives over the network may be unaligned, and
    its dtype is a copy)."""
    array = np.require(array, requirements=["C", "A"])
    return array.view(np.dtype(array.dtype.str))


def worker_threads() -> int:
    """The threads of the worker this runs on (1 outside a worker)."""
    try:
        return max(1, int(distributed.get_worker().state.nthreads))
    except ValueError:
        return 1


def _address() -> str:
    try:
        return distributed.get_worker().address
    except ValueError:
        return "local"


class _Part:
    """One engine SelectionBlock (a run of neighbouring columns) and the best it offered
    last. Its engine calls always come in the order of a selection on one machine:
    best at position 0, the pick, best at position 1, ..."""

    def __init__(self, engine_block, first: int, width: int):
        self.engine_block = engine_block
        self.first = first
        self.width = width
        self.picks = 0
        self.offer: Optional[tuple[float, int]] = None

    def best(self) -> tuple[float, int]:
        if self.offer is None:
            self.offer = self.engine_block.best()
        return self.offer

    def add_pick(self, pick: Pick) -> None:
        self.best()
        self.engine_block.add_pick(*pick)
        self.picks += 1
        self.offer = None


class Block:
    """The columns one worker scores for a selection: its parts in feature order, the
    class labels and weights, and the picks applied so far (n bytes each), from which a
    part that arrives later is brought to the same state by the same engine calls."""

    def __init__(self, labels: np.ndarray, weights: np.ndarray, code: int, k: int, picks: list[Pick]):
        self.setup = (aligned(labels), aligned(weights), code, k)
        self.parts: list[_Part] = []
        self.served: Optional[Pick] = None
        self.picks = [(aligned(labels_), int(states), int(feature)) for labels_, states, feature in picks]

    @property
    def position(self) -> int:
        """Picks applied: the position whose best the block offers next."""
        return len(self.picks)

    def add_part(self, columns: Any, first: int) -> float:
        """Prepares the columns (first global column given) and replays the picks so far
        on them; the engine's seconds."""
        labels, weights, code, k = self.setup
        start = time.perf_counter()
        with ENGINE_LOCK:
            engine_block = _engine.SelectionBlock(columns, first, labels, weights, code, k, worker_threads())
            part = _Part(engine_block, first, int(columns.shape[1]))
            for pick in self.picks:
                part.add_pick(pick)
            self.parts = sorted(self.parts + [part], key=lambda held: held.first)
        return time.perf_counter() - start

    def remove_part(self, first: int) -> np.ndarray:
        """The prepared labels of the part that starts at first (one column each, uint8
        where every column fits), which leaves the block."""
        with ENGINE_LOCK:
            part = next(held for held in self.parts if held.first == first)
            columns = [part.engine_block.labels(first + j)[0] for j in range(part.width)]
            self.parts = [held for held in self.parts if held is not part]
        dtype = np.uint8 if all(column.dtype == np.uint8 for column in columns) else np.uint32
        return np.column_stack([column.astype(dtype, copy=False) for column in columns])

    def labels(self, feature: int) -> tuple[np.ndarray, int]:
        """A copy of a column's prepared labels and its number of states. Prepared labels
        never change, so this runs beside a step of the block."""
        part = next(held for held in self.parts if held.first <= feature < held.first + held.width)
        return part.engine_block.labels(feature)

    def step(self, position: int, pick: Optional[Pick]) -> tuple[float, int, float]:
        """The block's best (score, feature) at the position, the previous position's
        pick applied first (None at position 0), and the engine's seconds. Asked again
        for the same position, the same answer (parts added since then answer too)."""
        start = time.perf_counter()
        with ENGINE_LOCK:
            if pick is not None and self.position == position - 1:
                pick = (aligned(pick[0]), int(pick[1]), int(pick[2]))
                for part in self.parts:
                    part.add_pick(pick)
                self.picks.append(pick)
            if self.position != position:
                raise RuntimeError(f"a block with {self.position} picks was asked for position {position}")
            best = _engine.reduce_best([part.best() for part in self.parts])
        return (*best, time.perf_counter() - start)


def _held(token: str, address: str) -> Block:
    """The block of the selection on this worker, when this worker is the one meant."""
    with _HELD_LOCK:
        block = _HELD.get(token)
    if block is None or _address() != address:
        raise BlockMissing(token, address, _address())
    return block


def add_part(
    token: str, address: str, setup: tuple, picks: Optional[list[Pick]], first: int, prepared: bool, *chunks: Any
) -> tuple[float, int, dict[int, str]]:
    """Adds columns to the worker's block of the selection (made here when the worker
    holds none, with the picks so far): X's chunks side by side, their values read in
    place as select reads them and its refusals explained as select explains them, or
    (prepared) labels that came from another worker. The engine's seconds, the block's
    position and the floor rule's findings on X's columns (by column)."""
    if _address() != address:
        raise BlockMissing(token, address, _address())
    labels, weights, code, k = setup
    with _HELD_LOCK:
        block = _HELD.get(token)
        if block is None:
            if picks is None:
                raise BlockMissing(token, address, _address())
            block = _HELD[token] = Block(labels, weights, code, k, picks)
    if prepared:
        return block.add_part(aligned(chunks[0]), first), block.position, {}
    pieces = [feature_matrix(chunk, "X").engine_input for chunk in chunks]
    del chunks
    starts = np.cumsum([first] + [piece.shape[1] for piece in pieces]).tolist()
    findings = {}
    for piece, start in zip(pieces, starts):
        findings.update(column_findings(piece, start))

    # Sparse chunks (compressed-column) are read side by side as one sparse matrix.
    in_sparse = scipy.sparse.issparse(pieces[0])

    def read_block(begin: int, end: int) -> np.ndarray:
        taken = [
            piece[:, max(begin, start) - start : min(end, stop) - start]
            for piece, start, stop in zip(pieces, starts, starts[1:])
            if start < end and begin < stop
        ]
        if in_sparse:
            return scipy.sparse.hstack(taken, format="csc").toarray()
        return taken[0] if len(taken) == 1 else np.concatenate(taken, axis=1)

    shape = (labels.shape[0], starts[-1] - first)
    if len(pieces) == 1:
        columns = pieces[0]
    elif in_sparse:
        columns = scipy.sparse.hstack(pieces, format="csc")
        columns.sort_indices()
    else:
        columns = ColumnSource(shape, lambda begin, end: read_block(first + begin, first + end))
    by_feature = Features((labels.shape[0], starts[-1]), None, read_block)
    problem = Problem(by_feature, block.setup[0], block.setup[1], 1)
    seconds = run_engine(lambda: block.add_part(columns, first), problem)
    return seconds, block.position, findings


def remove_part(token: str, address: str, first: int) -> np.ndarray:
    """The prepared labels of a part, which leaves this worker's block."""
    return _held(token, address).remove_part(first)


def picks_of(token: str, address: str) -> list[Pick]:
    """The picks the worker's block applied, for a block made elsewhere."""
    return list(_held(token, address).picks)


def pick_labels(token: str, address: str, feature: int) -> Pick:
    """A column's labels as a pick, for the other workers (the last one asked is kept:
    every worker asks for the same pick at a position)."""
    block = _held(token, address)
    if block.served is None or block.served[2] != feature:
        block.served = (*block.labels(feature), feature)
    return block.served


def step(token: str, address: str, position: int, pick: Optional[Pick]) -> tuple[float, int, float, str]:
    """The block's best at the position after the previous position's pick, the
    engine's seconds for it, and this worker's address."""
    return (*_held(token, address).step(position, pick), address)


async def step_here(
    token: str, address: str, position: int, pick_feature: Optional[int], owner: Optional[str], fetch_seconds: float,
    dask_worker=None,
) -> tuple[float, int, float, str]:
    """step, as the client calls it on the worker directly (a coroutine in the worker's
    event loop, the engine in this process's step thread): the previous position's
    pick is the column pick_feature of the owner's block, read here or fetched from the
    owner (BlockMissing naming the owner when it does not answer within
    fetch_seconds)."""
    block = _held(token, address)
    pick = None
    if pick_feature is not None and block.position == position - 1:
        if owner == address:
            pick = pick_labels(token, address, pick_feature)
        else:
            pick = await _fetched_pick(dask_worker, token, owner, pick_feature, fetch_seconds)
    with _HELD_LOCK:
        if not _STEPS:
            _STEPS.append(ThreadPoolExecutor(1, thread_name_prefix="weightedinfo-step"))
    return await asyncio.get_running_loop().run_in_executor(_STEPS[0], step, token, address, position, pick)


async def _fetched_pick(dask_worker, token: str, owner: str, feature: int, seconds: float) -> Pick:
    arguments = pickle.dumps((token, owner, feature))
    try:
        response = await asyncio.wait_for(
            dask_worker.rpc(owner).run(function=pickle.dumps(pick_labels), args=arguments, wait=True), seconds
        )
    except (asyncio.TimeoutError, OSError):
        raise BlockMissing(token, owner, _address()) from None
    if response.get("status") != "OK":
        raise BlockMissing(token, owner, _address())
    return response["result"]


def release(token: str) -> None:
    """Drops the worker's block of the selection, if it holds one."""
    with _HELD_LOCK:
        _HELD.pop(token, None)


def held_blocks() -> list[str]:
    """The selections whose blocks this worker holds."""
    with _HELD_LOCK:
        return sorted(_HELD)

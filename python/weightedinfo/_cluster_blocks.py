"""The worker side of selection on a Dask cluster: the blocks of whole columns a
worker process holds for a selection in progress, and the tasks the client sends them.

A worker holds one :class:`Block` per selection (by the selection's token), in this
process's memory and outside Dask's store: Dask neither copies, moves nor spills it,
and it goes when the selection releases it or the process ends. Parts of X arrive and
leave as Dask tasks (their chunks are Dask's data); a position's step is a direct call
from the client to a handler of the worker's (:func:`step_here`), with the pick's
labels pushed by the worker that holds them (or fetched from it), and no task. Every
call names the worker it was meant for; run anywhere else it raises
:class:`BlockMissing` instead of touching another worker's block.
"""
from __future__ import annotations

import asyncio
import threading
import time
from concurrent.futures import ThreadPoolExecutor
from typing import Any, Optional, Sequence

import distributed
import numpy as np
import scipy.sparse
from distributed.core import error_message
from distributed.protocol.serialize import Serialized, serialize

from . import _engine
from ._floor_rule import column_findings
from ._inputs import Features, feature_matrix
from ._problem import Problem, run_engine

# One engine call at a time in a worker process, each with the worker's threads: a
# worker never runs more engine threads than it was given.
ENGINE_LOCK = threading.Lock()

# The blocks of the selections in progress in this process, by selection token.
_HELD: dict[str, "Block"] = {}
_HELD_LOCK = threading.Lock()

# The setups of the selections this process takes part in (class labels, weights,
# criterion and k), by selection token, and their arrival (under _HELD_LOCK).
_SETUPS: dict[str, tuple] = {}
_SETUP_CAME = threading.Condition(_HELD_LOCK)

# How many of a selection's other workers a worker connects to when it takes the
# selection's setup (the pick is fetched from them later), and how long it tries (s).
_PEERS_CONNECTED = 64
_CONNECT_SECONDS = 10.0
_CONNECTING: set = set()

# The preparations in progress in this process, by selection token and preparation.
_INTAKES: dict[tuple[str, str], "_Intake"] = {}

# How long a closing worker waits for released blocks to be given back (seconds).
_LET_GO_SECONDS = 10.0

# How long a preparation waits for its next chunk of X before it gives up (seconds).
_CHUNK_WAIT_SECONDS = 3600.0

# The threads giving back the memory of released blocks.
_LETTING_GO: list[threading.Thread] = []

# The picks pushed to this process by the workers that hold them, by selection token,
# position and feature (the pick of the position, or the likely one, pushed ahead),
# and the pushes this process is sending (both in the worker's event loop), and how
# long a step waits for its pick to be pushed before it asks (s).
_PUSHED: dict[tuple[str, int, int], asyncio.Future] = {}
_PUSHING: set = set()
_PUSH_WAIT_SECONDS = 0.25

# The thread that runs the steps of this process's blocks, off the worker's event loop
# and outside Dask's task threads (made when first needed), and how many steps were
# handed to it and have not begun (under _HELD_LOCK): between steps it folds ahead,
# a round at a time, until a step waits.
_STEPS: list[ThreadPoolExecutor] = []
_steps_waiting = 0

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


class _Segment:
    """One engine SelectionBlock (a run of neighbouring columns, one or more parts of the
    selection) and the best it offered last. Its engine calls always come in the order
    of a selection on one machine: best at position 0, the pick, best at position 1, ..."""

    def __init__(self, engine_block, first: int, width: int):
        self.engine_block = engine_block
        self.first = first
        self.width = width
        self.offer: Optional[tuple[float, int]] = None

    @property
    def end(self) -> int:
        return self.first + self.width

    def best(self) -> tuple[float, int]:
        if self.offer is None:
            self.offer = self.engine_block.best()
        return self.offer

    def add_pick(self, pick: Pick) -> None:
        self.best()
        self.engine_block.add_pick(*pick)
        self.offer = None

    def columns(self, begin: int, end: int) -> np.ndarray:
        """The prepared labels of columns begin .. end - 1 (one column each, uint8 where
        every column fits)."""
        columns = [self.engine_block.labels(feature)[0] for feature in range(begin, end)]
        dtype = np.uint8 if all(column.dtype == np.uint8 for column in columns) else np.uint32
        return np.column_stack([column.astype(dtype, copy=False) for column in columns])


class Block:
    """The columns one worker scores for a selection: its segments in feature order, the
    class labels and weights, and the picks applied so far (n bytes each), from which a
    segment prepared later is brought to the same state by the same engine calls."""

    def __init__(self, labels: np.ndarray, weights: np.ndarray, code: int, k: int, picks: list[Pick]):
        self.setup = (aligned(labels), aligned(weights), code, k)
        self.segments: list[_Segment] = []
        self.served: Optional[Pick] = None
        self.picks = [(aligned(labels_), int(states), int(feature)) for labels_, states, feature in picks]

    @property
    def position(self) -> int:
        """Picks applied: the position whose best the block offers next."""
        return len(self.picks)

    def add_segment(self, columns: Any, first: int, threads: int) -> float:
        """Prepares the columns (first global column given) on threads threads and
        replays the picks so far on them; the engine's seconds. Called with ENGINE_LOCK
        held."""
        labels, weights, code, k = self.setup
        start = time.perf_counter()
        engine_block = _engine.SelectionBlock(columns, first, labels, weights, code, k, threads)
        segment = _Segment(engine_block, first, int(columns.shape[1]))
        for pick in self.picks:
            segment.add_pick(pick)
        self.segments = sorted(self.segments + [segment], key=lambda held: held.first)
        return time.perf_counter() - start

    def remove_part(self, first: int, width: int) -> np.ndarray:
        """The prepared labels of columns first .. first + width - 1 (one column each,
        uint8 where every column fits), which leave the block; the rest of their segment
        is prepared again from its labels, with the picks replayed."""
        with ENGINE_LOCK:
            segment = next(held for held in self.segments if held.first <= first < held.end)
            moved = segment.columns(first, first + width)
            kept = [(begin, end) for begin, end in ((segment.first, first), (first + width, segment.end)) if begin < end]
            rest = [(begin, segment.columns(begin, end)) for begin, end in kept]
            self.segments = [held for held in self.segments if held is not segment]
            del segment
            for begin, columns in rest:
                self.add_segment(columns, begin, worker_threads())
        return moved

    def fold_ahead(self) -> int:
        """One round of the terms each segment's next best would work out first, were
        the block's best picked (the engine's fold ahead, which leaves every answer the
        same bits); how many, 0 when none is left or another engine call runs."""
        if not ENGINE_LOCK.acquire(blocking=False):
            return 0
        try:
            return sum(segment.engine_block.fold_ahead() for segment in self.segments)
        finally:
            ENGINE_LOCK.release()

    def holds(self, feature: int) -> bool:
        """Whether the feature is one of the block's columns."""
        return any(segment.first <= feature < segment.end for segment in self.segments)

    def labels(self, feature: int) -> tuple[np.ndarray, int]:
        """A copy of a column's prepared labels and its number of states. Prepared labels
        never change, so this runs beside a step of the block."""
        segment = next(held for held in self.segments if held.first <= feature < held.end)
        return segment.engine_block.labels(feature)

    def step(self, position: int, pick: Optional[Pick]) -> tuple[float, int, float]:
        """The block's best (score, feature) at the position, the previous position's
        pick applied first (None at position 0), and the engine's seconds. Asked again
        for the same position, the same answer (segments added since then answer too)."""
        start = time.perf_counter()
        with ENGINE_LOCK:
            if pick is not None and self.position == position - 1:
                pick = (aligned(pick[0]), int(pick[1]), int(pick[2]))
                for segment in self.segments:
                    segment.add_pick(pick)
                self.picks.append(pick)
            if self.position != position:
                raise RuntimeError(f"a block with {self.position} picks was asked for position {position}")
            best = _engine.reduce_best([segment.best() for segment in self.segments])
        return (*best, time.perf_counter() - start)


class PreparationAbandoned(RuntimeError):
    """The selection let go of a preparation still waiting for X's chunks."""


class _StreamedColumns:
    """The columns of one segment as the engine reads them, from X's chunks as they
    arrive on an intake: each block is one chunk, read in place (block_end says where
    it ends), and a chunk is let go (and its feed told) as soon as the engine asks for
    the next. The last block handed out stays readable, for the explanation of a
    refusal of one of its columns."""

    def __init__(self, intake: "_Intake", first: int, width: int):
        self.shape = (intake.num_samples, width)
        self.intake = intake
        self.first = first
        self.chunk: Optional[np.ndarray] = None
        self.chunk_begin = self.chunk_end = 0
        self.last: tuple[int, Any] = (0, None)
        # Chunks held for a sparse segment, let go once it is prepared.
        self.held = 0

    def block_end(self, begin: int, end: int) -> int:
        """Blocks end where chunks end: each is a view of its chunk."""
        self.last = (0, None)
        if begin >= self.chunk_end:
            self._next()
        return self.chunk_end

    def _next(self) -> None:
        if self.chunk is not None:
            self.chunk = None
            self.intake.consumed()
        self.chunk = self.intake.next_chunk()
        self.chunk_begin, self.chunk_end = self.chunk_end, self.chunk_end + self.chunk.shape[1]

    def column_block(self, begin: int, end: int) -> np.ndarray:
        if begin >= self.chunk_end:
            self._next()
        if not (self.chunk_begin <= begin and end <= self.chunk_end):
            raise ValueError(f"columns {begin} .. {end - 1} are not within one chunk of X: ask block_end first")
        block = self.chunk[:, begin - self.chunk_begin : end - self.chunk_begin]
        self.last = (self.first + begin, block)
        return block

    def whole_if_sparse(self) -> Any:
        """The segment's columns as one compressed-column matrix, read in place by the
        engine, when X's chunks are sparse (the segment's chunks are then fed together
        and let go once it is prepared); else None."""
        self.chunk = self.intake.next_chunk()
        self.chunk_begin, self.chunk_end = 0, self.chunk.shape[1]
        if not scipy.sparse.issparse(self.chunk):
            return None
        chunks = [self.chunk]
        while sum(chunk.shape[1] for chunk in chunks) < self.shape[1]:
            chunks.append(self.intake.next_chunk())
        self.chunk = None
        self.held = len(chunks)
        matrix = chunks[0] if len(chunks) == 1 else scipy.sparse.hstack(chunks, format="csc")
        matrix.sort_indices()
        self.last = (self.first, matrix)
        return matrix

    def read(self, begin: int, end: int) -> np.ndarray:
        """Global columns begin .. end - 1 of the last block handed out."""
        first, block = self.last
        if block is None or not (first <= begin and end <= first + block.shape[1]):
            raise IndexError(f"columns {begin} .. {end - 1} have left the worker")
        taken = block[:, begin - first : end - first]
        return taken.toarray() if scipy.sparse.issparse(taken) else taken

    def release(self) -> None:
        """Lets go of the chunks still held (the segment is prepared)."""
        if self.chunk is not None:
            self.chunk = None
            self.held += 1
        for _ in range(self.held):
            self.intake.consumed()
        self.held = 0


class _Intake:
    """A preparation on a worker: X's chunks of the segments it makes, fed in column
    order by tasks (:func:`feed`), read by a thread of its own that prepares one segment
    after the other into the selection's block. A feed returns once the thread has let
    go of its chunks, so a worker holds one chunk of X at a time when the client feeds
    them one by one."""

    def __init__(self, block: Block, segments: list[tuple[int, int]], num_samples: int, threads: int):
        self.block = block
        self.segments = segments
        self.num_samples = num_samples
        self.threads = threads
        self.changed = threading.Condition()
        self.arrived: list[np.ndarray] = []
        self.received = 0
        self.released = 0
        self.error: Optional[BaseException] = None
        self.seconds: Optional[float] = None
        # The floor rule's findings on the columns fed so far, by column.
        self.findings: dict[int, str] = {}
        self.thread = threading.Thread(target=self._prepare, name="weightedinfo-prepare", daemon=True)
        self.thread.start()

    def put(self, chunks: list[np.ndarray], last: bool) -> Optional[float]:
        """Hands the chunks to the thread; returns once it let go of them (after the
        last, once every segment is prepared: the engine's seconds, else None). Raises
        what the preparation raised."""
        with self.changed:
            self.arrived.extend(chunks)
            self.received += len(chunks)
            wanted = self.received
            self.changed.notify_all()
            while self.error is None and self.seconds is None and (last or self.released < wanted):
                self.changed.wait()
            if self.error is not None:
                raise self.error
            return self.seconds

    def next_chunk(self) -> np.ndarray:
        """The next chunk, waited for without holding the engine (other selections'
        calls run meanwhile)."""
        ENGINE_LOCK.release()
        try:
            with self.changed:
                while not self.arrived and self.error is None:
                    if not self.changed.wait(_CHUNK_WAIT_SECONDS):
                        self.error = PreparationAbandoned(f"no chunk of X came within {_CHUNK_WAIT_SECONDS:.0f} s")
                if self.error is not None:
                    raise PreparationAbandoned(str(self.error))
                return self.arrived.pop(0)
        finally:
            ENGINE_LOCK.acquire()

    def consumed(self) -> None:
        with self.changed:
            self.released += 1
            self.changed.notify_all()

    def abandon(self) -> None:
        with self.changed:
            if self.error is None and self.seconds is None:
                self.error = PreparationAbandoned("the selection let go of this preparation")
            self.changed.notify_all()

    def _prepare(self) -> None:
        labels, weights = self.block.setup[:2]
        seconds = 0.0
        try:
            with ENGINE_LOCK:
                for first, width in self.segments:
                    source = _StreamedColumns(self, first, width)
                    columns = source.whole_if_sparse()
                    columns = source if columns is None else columns
                    by_feature = Features((self.num_samples, first + width), None, source.read)
                    problem = Problem(by_feature, labels, weights, 1)
                    seconds += run_engine(lambda: self.block.add_segment(columns, first, self.threads), problem)
                    del columns
                    source.release()
        except BaseException as error:  # handed to every feed
            with self.changed:
                self.error = self.error or error
                self.changed.notify_all()
            return
        with self.changed:
            self.seconds = seconds
            self.changed.notify_all()


def _held(token: str, address: str) -> Block:
    """The block of the selection on this worker, when this worker is the one meant."""
    with _HELD_LOCK:
        block = _HELD.get(token)
    if block is None or _address() != address:
        raise BlockMissing(token, address, _address())
    return block


def _block_for(token: str, address: str, picks: Optional[list[Pick]], setup_seconds: float = 0.0) -> Block:
    """The worker's block of the selection, made here from the selection's setup (which
    may take setup_seconds to come) with the picks so far when the worker holds none
    (BlockMissing when it should have held one, or was given no setup)."""
    if _address() != address:
        raise BlockMissing(token, address, _address())
    with _SETUP_CAME:
        block = _HELD.get(token)
        if block is None:
            if picks is not None:
                _SETUP_CAME.wait_for(lambda: token in _SETUPS, setup_seconds)
            if picks is None or token not in _SETUPS:
                raise BlockMissing(token, address, _address())
            block = _HELD[token] = Block(*_SETUPS[token], picks)
    return block


def feed(
    token: str, address: str, picks: Optional[list[Pick]], preparation: str, setup_seconds: float,
    segments: list[tuple[int, int]], firsts: list[int], last: bool, *chunks: Any,
) -> tuple[Optional[float], int, dict[int, str], Optional[tuple]]:
    """Feeds X's chunks (whose first global columns are firsts) to a preparation of
    segments (first column, width) of the worker's block (started by the first feed;
    the block made here when the worker holds none, with the picks so far, from the
    selection's setup, waited for up to setup_seconds), their values read in place as
    select reads them and its refusals explained as select explains them. Returns once
    the chunks are prepared: the engine's seconds after the last feed (None before),
    the block's position, after the last feed the floor rule's findings on the columns
    of every feed of the preparation (by column; before it, none), and after the last
    feed of a block without picks its step at position 0 (as step gives it; else
    None)."""
    block = _block_for(token, address, picks, setup_seconds)
    pieces = [feature_matrix(chunk, "X").engine_input for chunk in chunks]
    del chunks
    key = (token, preparation)
    with _HELD_LOCK:
        intake = _INTAKES.get(key)
        if intake is None:
            intake = _INTAKES[key] = _Intake(block, segments, block.setup[0].shape[0], worker_threads())
    for piece, first in zip(pieces, firsts):
        intake.findings.update(column_findings(piece, first))
    findings = intake.findings if last else {}
    try:
        seconds = intake.put(pieces, last)
    finally:
        if last:
            with _HELD_LOCK:
                _INTAKES.pop(key, None)
    first_step = step(token, address, 0, None) if last and block.position == 0 else None
    return seconds, block.position, findings, first_step


def add_labels(token: str, address: str, picks: Optional[list[Pick]], first: int, labels: Any) -> float:
    """Adds prepared labels that came from another worker (columns first on) to the
    worker's block as a segment of their own, the picks so far replayed; the engine's
    seconds."""
    block = _block_for(token, address, picks)
    with ENGINE_LOCK:
        return block.add_segment(aligned(labels), first, worker_threads())


def remove_part(token: str, address: str, first: int, width: int) -> np.ndarray:
    """The prepared labels of a part, which leaves this worker's block."""
    return _held(token, address).remove_part(first, width)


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
    worker, token: str, address: str, position: int, pick_feature: Optional[int], owner: Optional[str],
    fetch_seconds: float, peers: Sequence[str] = (), ahead_feature: Optional[int] = None,
    ahead_peers: Sequence[str] = (),
) -> tuple[float, int, float, str]:
    """step, as the client calls it on the worker directly (a coroutine in the worker's
    event loop, the engine in this process's step thread): the previous position's
    pick is the column pick_feature of the owner's block, read here, or pushed by the
    owner (or ahead), or else fetched from it (BlockMissing naming the owner when it
    does not answer within fetch_seconds). The owner pushes the pick to the peers
    given before it steps; after the step, the column ahead_feature of this block
    (the likely next pick) is pushed to ahead_peers for the next step."""
    global _steps_waiting
    block = _held(token, address)
    pick = None
    if pick_feature is not None and owner == address:
        pick = pick_labels(token, address, pick_feature)
        _push_to(worker, peers, token, position, pick)
        if block.position != position - 1:
            pick = None
    elif pick_feature is not None and block.position == position - 1:
        pick = await _pushed_pick(token, position, pick_feature)
        if pick is None:
            pick = await _fetched_pick(worker, token, owner, pick_feature, fetch_seconds)
    with _HELD_LOCK:
        if not _STEPS:
            _STEPS.append(ThreadPoolExecutor(1, thread_name_prefix="weightedinfo-step"))
        _steps_waiting += 1
    loop = asyncio.get_running_loop()
    answer = await loop.run_in_executor(_STEPS[0], _begun_step, token, address, position, pick)
    if ahead_feature is not None and block.holds(ahead_feature):
        _push_to(worker, ahead_peers, token, position + 1, pick_labels(token, address, ahead_feature))
    loop.run_in_executor(_STEPS[0], _fold_ahead, token)
    return answer


def _push_to(worker, peers: Sequence[str], token: str, position: int, pick: Pick) -> None:
    """Pushes a pick's labels to the peers (but this worker) for the position's step,
    without waiting for them."""
    for peer in peers:
        if peer != worker.address:
            _PUSHING.add(asyncio.ensure_future(_push(worker, peer, token, position, pick)))


def _begun_step(token: str, address: str, position: int, pick: Optional[Pick]) -> tuple[float, int, float, str]:
    """step, in the step thread, counted as begun."""
    global _steps_waiting
    with _HELD_LOCK:
        _steps_waiting -= 1
    return step(token, address, position, pick)


def _fold_ahead(token: str) -> None:
    """Folds ahead in the selection's block (Block.fold_ahead), in the step thread,
    until nothing is left, a step waits, or the block is released. A failure ends it:
    the block's next step reports it."""
    try:
        while True:
            with _HELD_LOCK:
                block = _HELD.get(token)
                if block is None or _steps_waiting > 0:
                    return
            if block.fold_ahead() == 0:
                return
    except Exception:
        return


def _pushed(token: str, position: int, feature: int) -> asyncio.Future:
    """The future of a feature's labels pushed for the selection's position (made by
    the push or the step that waits for it, whichever comes first)."""
    key = (token, position, feature)
    if key not in _PUSHED:
        _PUSHED[key] = asyncio.get_running_loop().create_future()
    return _PUSHED[key]


async def _pushed_pick(token: str, position: int, feature: int) -> Optional[Pick]:
    """The pick pushed for the position, when it comes within _PUSH_WAIT_SECONDS (else
    None); the pushes of this and earlier positions are let go."""
    try:
        pick = await asyncio.wait_for(asyncio.shield(_pushed(token, position, feature)), _PUSH_WAIT_SECONDS)
    except asyncio.TimeoutError:
        pick = None
    finally:
        for key in [key for key in _PUSHED if key[0] == token and key[1] <= position]:
            _PUSHED.pop(key)
    return pick


async def _push(worker, peer: str, token: str, position: int, pick: Pick) -> None:
    """Sends a pick's labels to a peer for the position (uncompressed); a peer that does
    not take it fetches the pick itself."""
    labels, states, feature = pick
    try:
        await asyncio.wait_for(
            worker.rpc(peer).weightedinfo_take_pick(
                token=token, position=position, labels=Serialized(*serialize(labels)), states=states, feature=feature
            ),
            _CONNECT_SECONDS,
        )
    except (asyncio.TimeoutError, OSError):
        pass
    finally:
        _PUSHING.discard(asyncio.current_task())


async def _fetched_pick(worker, token: str, owner: str, feature: int, seconds: float) -> Pick:
    try:
        response = await asyncio.wait_for(
            worker.rpc(owner).weightedinfo_pick(token=token, address=owner, feature=feature), seconds
        )
    except (asyncio.TimeoutError, OSError):
        raise BlockMissing(token, owner, _address()) from None
    if not isinstance(response, dict) or response.get("status") != "OK":
        raise BlockMissing(token, owner, _address())
    return response["labels"], response["states"], response["feature"]


class Handlers(distributed.WorkerPlugin):
    """Lets a worker answer the direct calls of a selection, each with
    {"status": "OK", ...} or Dask's error message of the exception raised:
    weightedinfo_setup (the class labels, weights, criterion and k of a selection, kept
    by its token), weightedinfo_step (a position's step, from the client),
    weightedinfo_pick (a pick's labels, for another worker, sent as they lie:
    uncompressed), weightedinfo_take_pick (a pick's labels pushed by the worker that
    holds them, kept for the position's step) and weightedinfo_release (the
    selection's block and setup let go).
    Registered once per cluster, under the name "weightedinfo"; workers that join later
    get it too."""

    name = "weightedinfo"

    def setup(self, worker) -> None:
        async def weightedinfo_step(**arguments) -> dict:
            try:
                return {"status": "OK", "result": await step_here(worker, **arguments)}
            except Exception as error:
                return error_message(error)

        def weightedinfo_pick(token: str, address: str, feature: int) -> dict:
            try:
                labels, states, feature = pick_labels(token, address, feature)
            except Exception as error:
                return error_message(error)
            return {"status": "OK", "labels": Serialized(*serialize(labels)), "states": states, "feature": feature}

        def weightedinfo_take_pick(token: str, position: int, labels: np.ndarray, states: int, feature: int) -> dict:
            with _HELD_LOCK:
                taking = token in _HELD
            if taking and not _pushed(token, position, feature).done():
                _pushed(token, position, feature).set_result((labels, int(states), int(feature)))
            return {"status": "OK"}

        def weightedinfo_setup(
            token: str, labels: np.ndarray, weights: np.ndarray, code: int, k: int, peers: list[str]
        ) -> dict:
            with _SETUP_CAME:
                _SETUPS[token] = (labels, weights, code, k)
                _SETUP_CAME.notify_all()
            # Connections to the peers opened now, not when the first pick is fetched.
            for peer in peers[:_PEERS_CONNECTED]:
                if peer != worker.address:
                    _CONNECTING.add(asyncio.ensure_future(_connect(worker, peer)))
            return {"status": "OK"}

        def weightedinfo_release(token: str) -> dict:
            # The block leaves at once; its memory goes once the answer is on its way.
            for key in [key for key in _PUSHED if key[0] == token]:
                _PUSHED.pop(key)
            asyncio.get_running_loop().call_soon(_let_go, [release(token)])
            return {"status": "OK"}

        for handler in (
            weightedinfo_step, weightedinfo_pick, weightedinfo_take_pick, weightedinfo_setup, weightedinfo_release
        ):
            worker.handlers[handler.__name__] = handler

    def teardown(self, worker) -> None:
        _wait_for_let_go(_LET_GO_SECONDS)


async def _connect(worker, peer: str) -> None:
    """Opens a pooled connection to a peer (a call that asks nothing); a peer that does
    not answer is left to the selection's checks."""
    try:
        await asyncio.wait_for(worker.rpc(peer).identity(), _CONNECT_SECONDS)
    except (asyncio.TimeoutError, OSError):
        pass
    finally:
        _CONNECTING.discard(asyncio.current_task())


def release(token: str) -> Optional[Block]:
    """Drops the worker's block of the selection, if it holds one (returned: its memory
    goes with the last reference), and lets go of its preparations still waiting for
    chunks."""
    with _HELD_LOCK:
        block = _HELD.pop(token, None)
        _SETUPS.pop(token, None)
        for key in [key for key in _INTAKES if key[0] == token]:
            _INTAKES.pop(key).abandon()
    return block


def _let_go(held: list) -> None:
    """Gives the memory of the blocks in held (their only reference) back in a thread of
    its own: unmapping takes about a tenth of a second per GB."""
    thread = threading.Thread(target=held.clear, daemon=True)
    with _HELD_LOCK:
        _LETTING_GO[:] = [running for running in _LETTING_GO if running.is_alive()] + [thread]
    thread.start()


def _wait_for_let_go(seconds: float) -> None:
    """Waits (at most seconds in all) for the blocks being given back: a thread still
    inside a block's destructor when the interpreter ends would abort the process."""
    deadline = time.perf_counter() + seconds
    with _HELD_LOCK:
        threads = list(_LETTING_GO)
    for thread in threads:
        thread.join(max(0.0, deadline - time.perf_counter()))


def held_blocks() -> list[str]:
    """The selections whose blocks this worker holds."""
    with _HELD_LOCK:
        return sorted(_HELD)

"""Weighted greedy feature selection on a Dask cluster (``dask.distributed``), bit for
bit the answer of :func:`weightedinfo.select` on the same data.

A candidate's score depends only on its own column, the class labels, the weights and
the picks so far, so the features are split and the samples are not: X is cut into
parts of whole columns, and every column is scored by the engine's own
``SelectionBlock`` exactly as :func:`weightedinfo.select` scores it.

Where the state lives:

- On each worker, one block (``_cluster_blocks.Block``) in the worker process's own
  memory, outside Dask's store (never copied, moved or spilled by Dask): the engine's
  compact labels of its parts' columns (one engine block per run of neighbouring
  parts), the class labels and weights, the running criterion values (a few doubles
  per feature), and the labels of the picks so far (n bytes each). The block is
  prepared on the worker from X's chunks fed to it in column order (those Dask holds
  already at once, any other one at a time, released once prepared).
- On the client, the answer so far, which worker holds which part, and X's task
  graph. Per position, one direct call to each worker (a handler of the package's
  worker plugin, no task): the worker applies the previous pick (its labels, n bytes,
  travel once to each worker from the worker that holds that column) and returns its
  best (score, feature); the client decides the position
  with the engine's tie rule over the workers' bests in feature order
  (``_engine.reduce_best``: the first feature among equal scores, then
  ``_engine.decide_position``).

Why the bits are the same: every score is computed by the engine from the same
prepared columns, class, weights and picks as in :func:`weightedinfo.select`, whatever
the chunking (a rechunk copies values, it computes nothing); each part sees the engine
calls of a selection on one machine in the same order, wherever and whenever it was
prepared; the engine's answer does not depend on its number of threads; and the one
reduction keeps the feature order.

Faults: a part whose worker went (died, restarted, stalled past the position's time
bound, or stopped answering while it prepared its columns or took the selection's
setup) is prepared again from X's chunks on the live workers, with the picks so far
replayed by the same engine calls, and the selection goes on; between positions,
parts move so that every live worker holds an even share. A client that loses its
scheduler gets ConnectionError.
"""
from __future__ import annotations

import asyncio
import concurrent.futures
import math
import os
import sys
import time
import uuid
from concurrent.futures import CancelledError
from typing import Any, Callable, NamedTuple, Optional, Sequence, Union

import dask
import dask.array as da
import distributed
import numpy as np
import scipy.sparse
from dask.utils import stringify
from distributed.core import clean_exception
from distributed.protocol.serialize import Serialized, serialize
from numpy.typing import ArrayLike

from . import _cluster_blocks as blocks
from . import _engine
from ._caller import warn_at_caller
from ._cluster_blocks import aligned as _aligned
from ._floor_rule import check_floors_of_class, warn_about_columns
from ._inputs import progress_argument
from ._problem import (
    Problem,
    Selection,
    criterion_code,
    position_count,
    run_engine,
    selection_from_engine,
    selection_problem,
)

# How long the client waits before it checks that its scheduler still answers and its
# workers are still there, and how long that check may take (seconds).
_POLL_SECONDS = 0.5
_PROBE_SECONDS = 30.0

# How long the client waits for a worker to let go of a selection's block at its end.
_RELEASE_SECONDS = 5.0

# Parts per worker at most: X's column chunks are kept as parts where they are (no
# copy, no transfer) unless there are more than this many per worker, and then
# neighbours are joined (a chunk wider than one worker's share is cut).
_PARTS_PER_WORKER = 4

# How many times one selection replaces workers lost, restarted or stalled before it
# gives up.
_MAX_REBUILDS = 8

# A position whose tasks take longer than this many times the longest position (or
# preparation) so far, and at least the floor, has a stalled worker (seconds).
_STALL_FACTOR = 10.0
_STALL_FLOOR_SECONDS = 20.0

# A worker whose part of the preparation has run this long is called directly at every
# check, and counts as stalled when it does not answer within _PING_SECONDS (a busy
# worker answers at once: the engine runs outside its event loop).
_PING_AFTER_SECONDS = 2.0
_PING_SECONDS = 10.0

# Dask reads the source code around every submission for its diagnostics (about 2 ms a
# task): not around the selection's own tasks.
_UNRECORDED = {"distributed.diagnostics.computations.ignore-modules": [".*"]}

# Bytes of X's values in one chunk read by npy_columns, by default, and at most in one
# block of a dask DataFrame's columns (each block reads every partition).
_NPY_CHUNK_BYTES = 64 << 20
_FRAME_BLOCK_BYTES = 256 << 20


class StalledWorkerWarning(UserWarning):
    """A worker took far longer for a position than the positions before, or stopped
    answering while it prepared its columns: its part of the selection was prepared
    again on the other workers and the worker was removed from the scheduler."""


class PositionTime(NamedTuple):
    """Where the time of one position went, in seconds: the whole position as the client
    saw it, and the longest time any worker spent in the engine for it (the difference
    is scheduling and transfer; the first position counts the preparation of the parts
    too); how many columns were prepared again from X during it
    (their worker went), and how many bytes of prepared columns moved between workers
    to even out the shares before it."""

    wall: float
    engine: float
    rebuilt_columns: int
    moved_bytes: int


def select(
    X: Any,
    y: ArrayLike,
    k: int,
    criterion: str = "jmi",
    weights: Optional[ArrayLike] = None,
    client: Union[distributed.Client, str, None] = None,
    progress: Optional[Callable[[int, int, float], Any]] = None,
    position_timeout: Optional[float] = None,
) -> Selection:
    """Select k features of X against y under per-sample weights on a Dask cluster.

    Parameters
    ----------
    X : dask array or DataFrame, path of a .npy file (or a list of them), or array-like
        The features, samples by features. A dask array in any chunking of numbers
        (bool, integers, floats). A dask DataFrame of numeric, boolean and categorical
        columns (with known categories; a category is its code, as in select),
        converted on the cluster. A path (str or os.PathLike) of a .npy file, or a
        list of them side by side as columns, read by the workers through a memory
        map (see :func:`npy_columns`). A numpy array or pandas DataFrame is sent to
        the workers.
    y : numpy or dask array of shape (n_samples,)
        The class labels.
    k : int
        How many positions to fill, 1 to n_features.
    criterion : str, default="jmi"
        Any criterion of :func:`weightedinfo.select`.
    weights : numpy or dask array of shape (n_samples,), optional
        One weight per sample, used as given; every weight 1 when omitted.
    client : distributed.Client or str, optional
        The cluster's client, or its scheduler's address (``"tcp://host:8786"``: a
        client is made for the call and closed after it); the current client when
        omitted.
    progress : callable, optional
        Called as ``progress(position, feature, score)`` on the client once each
        position is decided, as in :func:`weightedinfo.select`.
    position_timeout : float, optional
        Seconds a position's calls may take before the workers that have not answered
        count as stalled; by default ten times the longest position (or preparation)
        so far, and at least 20 s. (While the columns are prepared, a worker busy for
        more than 2 s that does not answer a direct call within 10 s is stalled.) A
        stalled worker is warned of
        (:class:`StalledWorkerWarning`), removed from the scheduler, and its columns
        prepared again on the other workers with the picks so far replayed.

    Returns
    -------
    Selection
        Bit for bit what :func:`weightedinfo.select` returns on the same data,
        whatever the number of workers, their threads and the chunk sizes;
        ``feature_names`` for a pandas or dask DataFrame.

    Raises
    ------
    ValueError, TypeError
        What :func:`weightedinfo.select` raises for the same arguments, with the same
        messages: shapes, lengths, element types, k and the criterion before any work
        is sent to the cluster; the class labels before X is read; X's values as soon
        as the part that holds them is prepared. ValueError too when there is no
        client, the client is closed, or the cluster has no worker.
    MemoryError
        Before any part is prepared, when a worker's share would not fit its memory
        limit (naming the worker, its limit and the share).
    ConnectionError
        When the client loses its scheduler during the selection.

    Notes
    -----
    A worker that dies, restarts or stalls during the selection (or while it prepares
    its columns) does not change the answer. A worker holds n_samples bytes per column
    of its share (four for a column of more than 256 states), n_samples bytes per pick
    and per engine block (one per run of neighbouring parts) for the picks, the class
    labels and weights, and while it prepares, one chunk of X.
    """
    selection, _ = timed_select(X, y, k, criterion, weights, client, progress, position_timeout)
    return selection


def timed_select(
    X: Any,
    y: ArrayLike,
    k: int,
    criterion: str = "jmi",
    weights: Optional[ArrayLike] = None,
    client: Union[distributed.Client, str, None] = None,
    progress: Optional[Callable[[int, int, float], Any]] = None,
    position_timeout: Optional[float] = None,
) -> tuple[Selection, list[PositionTime]]:
    """:func:`select`, with the time of each position."""
    code = criterion_code(criterion)
    progress_argument(progress)
    timeout = _position_timeout(position_timeout)
    client, owned = _client(client)
    try:
        X, names = _readable(X, _length(y), client)
        matrix, y, weights, k, names = _checked(X, y, k, weights, names)
        problem = _problem(client, matrix, y, weights)
        indices, scores, picked, times = _raw_selection(client, matrix, problem, code, k, progress, timeout)
    finally:
        if owned:
            client.close()
    return selection_from_engine(indices, scores, picked, names), times


def npy_columns(
    paths: Union[str, os.PathLike, Sequence[Union[str, os.PathLike]]], chunk_columns: Optional[int] = None
) -> da.Array:
    """A dask array of the columns of a .npy file, or of several files side by side (as
    many rows each), whose chunks the workers read themselves through a memory map.

    The client reads only each file's header; every path must name the same file on
    the workers (a shared file system). Chunks are whole columns, chunk_columns wide
    (by default about 64 MB of values each); a worker reads its chunk's columns from
    the map and copies them, so a file in Fortran order (columns contiguous) is read
    once, one in C order is paged in for every chunk. ValueError for a file that is
    not two-dimensional or whose row count differs from the first's.
    """
    if isinstance(paths, (str, os.PathLike)):
        paths = [paths]
    pieces = []
    num_samples = None
    for path in paths:
        path = os.fspath(path)
        header = np.load(path, mmap_mode="r")
        if header.ndim != 2:
            raise ValueError(
                f"{path} must hold a two-dimensional array (samples by features), got shape {header.shape}"
            )
        n, m = header.shape
        if num_samples is None:
            num_samples = n
        elif n != num_samples:
            raise ValueError(f"{path} holds {n} rows, not the {num_samples} of {os.fspath(paths[0])}")
        width = chunk_columns or max(1, _NPY_CHUNK_BYTES // max(1, n * header.dtype.itemsize))
        for begin in range(0, m, width):
            end = min(m, begin + width)
            reader = dask.delayed(_npy_block, pure=True)(path, begin, end)
            pieces.append(da.from_delayed(reader, shape=(n, end - begin), dtype=header.dtype))
        del header
    if not pieces:
        raise ValueError("npy_columns needs at least one file")
    return pieces[0] if len(pieces) == 1 else da.concatenate(pieces, axis=1)


def _npy_block(path: str, begin: int, end: int) -> np.ndarray:
    """Columns begin .. end - 1 of a .npy file, copied out of its memory map."""
    mapped = np.load(path, mmap_mode="r")
    return np.array(mapped[:, begin:end])


def _length(values: Any) -> int:
    """How many values a one-dimensional y holds (0 when it cannot tell: its checks say
    what is wrong)."""
    try:
        return int(np.shape(values)[0]) if np.ndim(values) else 0
    except Exception:
        return 0


def _position_timeout(position_timeout: Any) -> Optional[float]:
    if position_timeout is None:
        return None
    if isinstance(position_timeout, bool) or not isinstance(position_timeout, (int, float)):
        raise TypeError(f"position_timeout must be a number of seconds or None, got {position_timeout!r}")
    if not position_timeout > 0:
        raise ValueError(f"position_timeout must be above 0 seconds, got {position_timeout!r}")
    return float(position_timeout)


def _is_dask(array: Any) -> bool:
    return isinstance(array, da.Array)


def _is_dask_frame(values: Any) -> bool:
    dataframes = sys.modules.get("dask.dataframe")
    return dataframes is not None and isinstance(values, dataframes.DataFrame)


def _is_path_list(values: Any) -> bool:
    if isinstance(values, (str, os.PathLike)):
        return True
    return (
        isinstance(values, (list, tuple))
        and len(values) > 0
        and all(isinstance(value, (str, os.PathLike)) for value in values)
    )


def _readable(X: Any, num_samples: int, client: distributed.Client) -> tuple[Any, Optional[np.ndarray]]:
    """X as a dask array where it is one, a dask DataFrame or .npy paths (read on the
    cluster; a DataFrame's rows are taken to be as many as y's, its columns cut into a
    block per worker), else as given; and the column names of a dask DataFrame."""
    if _is_path_list(X):
        return npy_columns(X), None
    if _is_dask_frame(X):
        workers = max(1, len(client.scheduler_info()["workers"]))
        return _frame_columns(X, num_samples, workers), np.asarray(X.columns, dtype=object)
    return X, None


def _frame_columns(frame, num_samples: int, workers: int) -> da.Array:
    """A dask DataFrame as a dask array of one numeric type, made on the cluster a block
    of columns at a time (one block per worker, or smaller) from the partitions (only
    those columns read where the DataFrame's source allows): numbers and booleans as they are, categories as their
    codes (NaN for a missing one, as select reads them). TypeError for any other
    column."""
    import pandas

    categorical = []
    numeric = []
    for name, dtype in frame.dtypes.items():
        if isinstance(dtype, pandas.CategoricalDtype):
            if not frame[name].cat.known:
                raise TypeError(
                    f"weightedinfo.distributed.select reads categories only when they are known: column {name!r} "
                    "has unknown categories; call .cat.as_known() on it (or categorize() the DataFrame) first"
                )
            categorical.append(name)
        elif isinstance(dtype, np.dtype) and dtype.kind in "biuf" and not (dtype.kind == "f" and dtype.itemsize > 8):
            numeric.append(dtype)
        else:
            raise TypeError(
                f"weightedinfo.distributed.select reads a dask DataFrame of numbers, booleans and categories: "
                f"column {name!r} has dtype {dtype}; make it a category (categorize()) or numbers first"
            )
    target = np.result_type(*numeric, *([np.float64] if categorical else []))
    if target.kind == "b":
        target = np.dtype(np.uint8)
    if target.kind == "f" and target.itemsize == 2:
        target = np.dtype(np.float32)
    names = list(frame.columns)
    width = min(-(-len(names) // workers), max(1, _FRAME_BLOCK_BYTES // max(1, num_samples * target.itemsize)))
    pieces = []
    for begin in range(0, len(names), width):
        block_names = names[begin : begin + width]
        partitions = frame[block_names].to_delayed(optimize_graph=True)
        block_categorical = [name for name in block_names if name in categorical]
        block = dask.delayed(_frame_block, pure=True)(partitions, block_categorical, target.str, num_samples)
        pieces.append(da.from_delayed(block, shape=(num_samples, len(block_names)), dtype=target))
    return pieces[0] if len(pieces) == 1 else da.concatenate(pieces, axis=1)


def _frame_block(partitions: list, categorical: list, dtype: str, num_samples: int) -> np.ndarray:
    """The partitions' columns stacked by rows in one numeric type, categories as codes;
    ValueError as select gives it when they hold another number of rows than y."""
    blocks = []
    for partition in partitions:
        columns = []
        for name in partition.columns:
            if name in categorical:
                codes = np.asarray(partition[name].cat.codes)
                columns.append(np.where(codes < 0, np.nan, codes).astype(dtype))
            else:
                columns.append(np.asarray(partition[name]).astype(dtype))
        blocks.append(np.column_stack(columns) if columns else np.zeros((len(partition), 0), dtype=dtype))
    values = np.concatenate(blocks, axis=0)
    if values.shape[0] != num_samples:
        raise ValueError(f"y must hold one class label per sample of X ({values.shape[0]}), got {num_samples}")
    return values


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


def _checked(
    X: Any, y: Any, k: Any, weights: Any, names: Optional[np.ndarray]
) -> tuple[Any, Any, Any, int, Optional[np.ndarray]]:
    """select's checks of X, y, the weights and k that read no value of a dask array,
    in select's order, before anything is sent to the cluster: (X as a dask array, or
    as the numpy array select reads, y and the weights, k, X's column names)."""
    views = [_shape_only(value) if _is_dask(value) else value for value in (X, y, weights)]
    problem = selection_problem(*views, None, check_floors=False)
    k = position_count(k, problem.features.shape[1])
    if not _is_dask(X):
        features = problem.features
        values = features.array if features.array is not None else features.block(0, features.shape[1])
        return values, problem.labels, problem.weights, k, features.names
    if X.dtype.kind in "OUS":
        raise TypeError(
            f"weightedinfo.distributed.select reads a dask array of numbers, got dtype {X.dtype}: encode strings "
            "and categories as numbers first"
        )
    return X, y, weights, k, names


def _client(client: Union[distributed.Client, str, None]) -> tuple[distributed.Client, bool]:
    """The client to run on, and whether this call made it (and closes it)."""
    if isinstance(client, str):
        return distributed.Client(client, set_as_default=False), True
    if client is None:
        try:
            client = distributed.Client.current()
        except ValueError:
            raise ValueError(
                "selection on a Dask cluster needs a distributed.Client: create one first (or pass client= to "
                "weightedinfo.distributed.select, a client or a scheduler address)"
            ) from None
    if client.status in ("closing", "closed"):
        raise ValueError(
            "weightedinfo.distributed.select was given a closed distributed.Client: pass an open one (or the "
            "scheduler's address)"
        )
    return client, False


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


def _raw_selection(
    client: distributed.Client,
    matrix: da.Array,
    problem: Problem,
    code: int,
    k: int,
    progress: Optional[Callable[[int, int, float], Any]],
    position_timeout: Optional[float] = None,
) -> tuple[np.ndarray, np.ndarray, np.ndarray, list[PositionTime]]:
    """The engine's answer on the cluster (the index and score of every position and
    whether it holds a pick, as _engine.select gives them), and the time of each
    position."""
    run_engine(lambda: _check_class(problem, code), problem)
    run = _Run(client, matrix, problem.labels, problem.weights, code, k, position_timeout)
    try:
        warn_about_columns(run.floor_findings)
        check_floors_of_class(problem.labels)
        return run.positions(progress)
    finally:
        run.release()


def _sent_labels(labels: np.ndarray) -> np.ndarray:
    """The class labels as they are sent to the workers: integers in the narrowest
    integer type that holds every one of them exactly (the engine prepares them by
    value alone), any other labels as they are."""
    if labels.dtype.kind not in "iu" or labels.size == 0:
        return labels
    low, high = int(labels.min()), int(labels.max())
    for dtype in (np.uint8, np.int8, np.uint16, np.int16, np.int32):
        if np.iinfo(dtype).min <= low and high <= np.iinfo(dtype).max:
            return labels.astype(dtype) if dtype != labels.dtype else labels
    return labels


def _balanced_parts(widths: list[int], placed: list[Optional[str]], workers: list[str]) -> dict[str, list[int]]:
    """The parts (by index, in column order) each worker takes: those whose chunk it
    holds up to an even share of the columns, the rest to the least loaded workers
    (their chunks move once; a part goes where the part before it went while that
    worker has room), so that no worker scores much more than its share."""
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
    previous = None
    for part in left:
        # The worker that took the part before, while it has room: neighbours prepared
        # together make one engine block.
        roomy = previous is not None and load[previous] + widths[part] <= share + widths[part] / 2
        if not roomy or part - 1 not in taken[previous]:
            previous = min(load, key=lambda candidate: (load[candidate], candidate))
        load[previous] += widths[part]
        taken[previous].append(part)
    return {worker: sorted(parts) for worker, parts in taken.items() if parts}


def _moves(widths: list[int], holders: list[str], workers: list[str]) -> list[tuple[int, str, str]]:
    """Whole parts (part, from, to) that even out the columns each live worker holds:
    from the most loaded to the least loaded worker while that narrows the gap."""
    load = {worker: 0 for worker in workers}
    held: dict[str, list[int]] = {worker: [] for worker in workers}
    for part, worker in enumerate(holders):
        load[worker] += widths[part]
        held[worker].append(part)
    moves = []
    while True:
        most = max(load, key=lambda worker: (load[worker], worker))
        least = min(load, key=lambda worker: (load[worker], worker))
        gap = load[most] - load[least]
        fitting = [part for part in held[most] if widths[part] < gap]
        if not fitting:
            return moves
        part = max(fitting, key=lambda candidate: (min(widths[candidate], gap - widths[candidate]), -candidate))
        held[most].remove(part)
        held[least].append(part)
        load[most] -= widths[part]
        load[least] += widths[part]
        moves.append((part, most, least))


def _refused_column(error: BaseException) -> int:
    """The column of X an engine refusal names, or -1 for any other failure."""
    column = getattr(error, "column", None) if isinstance(error, _engine.ArgumentError) else None
    return -1 if column is None else column


def _parts(column_chunks: tuple[int, ...], num_workers: int) -> tuple[list[int], list[list[int]]]:
    """The pieces of X's columns (its column chunks, each cut to at most one worker's
    even share) and the parts of whole columns a worker prepares at once (runs of
    neighbouring pieces, joined while a part stays within an even share of the columns
    among the most parts the workers take): the pieces' widths, and each part's
    pieces."""
    total = sum(column_chunks)
    widest = -(-total // max(1, num_workers))
    narrowest = -(-total // max(1, num_workers * _PARTS_PER_WORKER))
    pieces: list[int] = []
    for width in column_chunks:
        pieces += [widest] * (width // widest) + ([width % widest] if width % widest else [])
    parts: list[list[int]] = []
    open_width = 0
    for piece, width in enumerate(pieces):
        if not parts or open_width + width > narrowest:
            parts.append([])
            open_width = 0
        parts[-1].append(piece)
        open_width += width
    return pieces, parts


def _scheduler_facts(keys: list[str], dask_scheduler=None) -> tuple[dict[str, str], bool]:
    """The first worker holding each of the keys in memory (for those held), and whether
    the selection's worker plugin is registered."""
    return _holders_of(keys, dask_scheduler), blocks.Handlers.name in dask_scheduler.worker_plugins


def _holders_of(keys: list[str], dask_scheduler=None) -> dict[str, str]:
    """The first worker holding each of the keys in memory, for those held."""
    held = {}
    for key in keys:
        task = dask_scheduler.tasks.get(key)
        if task is not None and task.who_has:
            held[key] = sorted(worker.address for worker in task.who_has)[0]
    return held


async def _remove_worker(address: str, dask_scheduler=None) -> None:
    await dask_scheduler.remove_worker(address, stimulus_id=f"weightedinfo-stalled-{time.time()}", close=False)


class _Lost(Exception):
    """Workers of the selection went (died, restarted or stalled)."""

    def __init__(self, workers: set[str]):
        super().__init__(sorted(workers))
        self.workers = workers


class _Run:
    """One selection on the client: which worker holds which part of X's columns, the
    picks so far, and X's chunks, from which a part whose worker went is prepared again
    and brought to the selection's state by replaying the picks."""

    def __init__(self, client, matrix: Any, labels, weights, code: int, k: int, timeout: Optional[float]):
        self.client = client
        self.code = code
        self.k = k
        self.timeout = timeout
        self.token = uuid.uuid4().hex
        self._stalled: set[str] = set()
        self.picks: list[int] = []
        # The runner-up of the last position decided (the likely next pick), and the
        # (position, feature, workers) of the labels pushed ahead for a position's step.
        self.likely: Optional[int] = None
        self.pushed_ahead: Optional[tuple[int, int, frozenset]] = None
        self.heard: tuple[float, dict] = (-math.inf, {})
        self.num_samples = int(matrix.shape[0])
        # Bytes per value of X's chunks (a prepared label takes 1, or 4 for a column of
        # more than 256 states).
        self.value_bytes = matrix.dtype.itemsize
        workers = self._live(fresh=True)
        if not workers:
            raise ValueError("the Dask cluster has no worker")
        # X's values stay on the client when they are a numpy array (each part is sent
        # to its worker when prepared), else X's task graph makes each part's chunk.
        self.values = None if _is_dask(matrix) else matrix
        pieces, parts = _parts(matrix.chunks[1] if self.values is None else (matrix.shape[1],), len(workers))
        # The widths of each part's pieces, and the parts' widths and first columns.
        self.pieces = [[pieces[piece] for piece in part] for part in parts]
        self.widths = [sum(widths) for widths in self.pieces]
        self.firsts = np.cumsum([0] + self.widths[:-1]).tolist()
        self.sparse = self.values is None and scipy.sparse.issparse(matrix._meta)
        # Each part's chunks of X, side by side (X's own chunks where rows are whole).
        self.chunks: list[list] = [[] for _ in parts]
        if self.values is None:
            chunks = matrix.rechunk({0: matrix.shape[0], 1: tuple(pieces)}).to_delayed().ravel().tolist()
            self.chunks = [[chunks[piece] for piece in part] for part in parts]
        self.holders: list[Optional[str]] = [None] * len(self.widths)
        self.blocks: set[str] = set()
        self.rebuilds = 0
        self.rebuilt_columns = 0
        self.moved_bytes = 0
        self.longest = 0.0
        self.attempt = 0
        self.labels, self.weights = _sent_labels(labels), weights
        # The floor rule's findings on X's columns, as the workers report them.
        self.floor_findings: dict[int, str] = {}
        # The workers that hold the selection's setup (class labels, weights, criterion, k).
        self.set_up: set[str] = set()
        # Where every chunk of X lies, asked once for the placement of the parts and
        # the batches of the first preparation.
        keys = [stringify(chunk.key) for chunks in self.chunks for chunk in chunks]
        held, registered = client.run_on_scheduler(_scheduler_facts, keys)
        if not registered:
            client.register_worker_plugin(blocks.Handlers(), name=blocks.Handlers.name)
        placed = [held.get(stringify(chunks[0].key)) for chunks in self.chunks if chunks] or [None] * len(self.widths)
        start = time.perf_counter()
        self.preparation = (0.0, 0.0)
        # Each block's step at position 0, as the preparation ends it (kept while no
        # part was lost or moved since).
        self.first_steps: dict[str, tuple] = {}
        try:
            self._prepare(_balanced_parts(self.widths, placed, workers), set(held))
        except _Lost as lost:
            self.first_steps = {}
            self._forget(lost.workers)
        except BaseException:
            # A refused column (or memory): the workers let go of what they prepared.
            self.release()
            raise
        self.preparation = (time.perf_counter() - start, self.preparation[1])
        self.longest = self.preparation[0]
        self.balanced_for = (frozenset(workers), self.rebuilds)

    def _set_up(self, workers: Sequence[str]) -> set[str]:
        """Sends the selection's setup, all at once, to those of the workers that lack it
        (a direct call each, the arrays sent as they lie); the workers that did not
        take it."""
        return self._set_up_taken(*self._set_up_sent(workers))

    def _set_up_sent(self, workers: Sequence[str]) -> tuple[list[str], list[concurrent.futures.Future]]:
        """Starts sending the setup to those of the workers that lack it: they, and for
        each the future of whether it took it."""
        missing = sorted(set(workers) - self.set_up)
        if not missing:
            return [], []
        labels, weights = (Serialized(*serialize(values)) for values in (self.labels, self.weights))
        peers = sorted(self.set_up | set(workers))

        async def send(worker: str) -> bool:
            try:
                response = await asyncio.wait_for(
                    self.client.rpc(worker).weightedinfo_setup(
                        token=self.token, labels=labels, weights=weights, code=self.code, k=self.k, peers=peers
                    ),
                    _PROBE_SECONDS,
                )
            except (asyncio.TimeoutError, OSError):
                return False
            return isinstance(response, dict) and response.get("status") == "OK"

        loop = self.client.loop.asyncio_loop
        return missing, [asyncio.run_coroutine_threadsafe(send(worker), loop) for worker in missing]

    def _set_up_taken(self, missing: list[str], sending: list[concurrent.futures.Future]) -> set[str]:
        """Waits for the setup sent: the workers that did not take it. Those that have
        not answered after _PING_AFTER_SECONDS and do not answer a direct call within
        _PING_SECONDS either (stopped) are warned of and removed from the scheduler at
        once, so that no part goes to them again."""
        _, waiting = concurrent.futures.wait(sending, timeout=_PING_AFTER_SECONDS)
        silent = self._silent(sorted(worker for worker, sent in zip(missing, sending) if sent in waiting))
        if silent:
            self._stalled_workers(
                silent, f"did not answer within {_PING_SECONDS:.0f} s while it prepared its columns"
            )
        taken = {worker for worker, sent in zip(missing, sending) if worker not in silent and sent.result()}
        self.set_up |= taken
        return set(missing) - taken

    def _submit(self, worker: str, what: tuple, function: Callable, *arguments) -> distributed.Future:
        """function(*arguments) as a task on the worker (and nowhere else), its key
        naming the selection, what it does and the worker."""
        self.attempt += 1
        key = "-".join(["weightedinfo", what[0], self.token, *map(str, what[1:]), worker, str(self.attempt)])
        with dask.config.set(_UNRECORDED):
            return self.client.submit(function, *arguments, key=key, workers=[worker])

    def _live(self, fresh: bool = False) -> list[str]:
        """The scheduler's workers that run tasks, but those stalled: asked now, or as
        last asked when that was less than a second ago."""
        if fresh or time.perf_counter() - self.heard[0] > 1.0:
            self.heard = (time.perf_counter(), self._identity()["workers"])
        workers = [worker for worker, info in self.heard[1].items() if info.get("status", "running") == "running"]
        return sorted(worker for worker in workers if worker not in self._stalled)

    def _identity(self) -> dict:
        """The scheduler's identity (its workers among them); ConnectionError unless it
        answers within a bound."""
        if self.client.status != "running":
            raise self._lost_scheduler(len(self.picks))
        try:
            return self.client.sync(self.client.scheduler.identity, callback_timeout=_PROBE_SECONDS)
        except Exception as error:
            raise self._lost_scheduler(len(self.picks)) from error

    # Preparation ---------------------------------------------------------------

    def _check_memory(self, by_worker: dict[str, list[int]]) -> None:
        """MemoryError when a worker's share would not fit below the memory at which
        Dask pauses it (or its nanny ends it)."""
        self._live()
        info = self.heard[1]
        memory = dask.config.get("distributed.worker.memory")
        fraction = memory.get("pause") or memory.get("terminate") or 1.0
        n = self.num_samples
        for worker, parts in by_worker.items():
            limit = info.get(worker, {}).get("memory_limit") or 0
            if not limit:
                continue
            # At least one byte per label (four for a column of more than 256 states),
            # the picks once per segment and once for the block, the class and weights.
            columns = sum(self.widths[part] for part in parts)
            segments, _ = self._feeds(parts, set())
            block = n * (columns + len(segments) * self.k)
            if worker not in self.blocks:
                block += n * (self.k + 16)
            chunk = max(n * width * self.value_bytes for part in parts for width in self.pieces[part])
            metrics = info[worker].get("metrics", {})
            unmanaged = max(0, metrics.get("memory", 0) - metrics.get("managed_bytes", 0))
            if block + chunk + unmanaged > fraction * limit:
                raise MemoryError(
                    f"weightedinfo.distributed.select: worker {worker} has a memory limit of "
                    f"{limit / 1e6:,.0f} MB, too small for its share of the selection: {columns:,} columns of "
                    f"{n:,} samples, a block of {block / 1e6:,.0f} MB, plus {chunk / 1e6:,.0f} MB of X while a "
                    f"chunk is prepared and the {unmanaged / 1e6:,.0f} MB the worker holds already, above the "
                    f"{fraction:.0%} of its limit at which Dask pauses it; start more workers or give them a "
                    "larger memory limit (dask worker --memory-limit)"
                )

    def _picks_from(self) -> Any:
        """What a worker without a block starts its block from: the picks so far, read
        from a worker that holds a block ([] before the first pick)."""
        if not self.picks and not self.blocks:
            return []
        source = sorted(self.blocks)[0]
        return self._submit(source, ("picks",), blocks.picks_of, self.token, source)

    def _prepare(self, by_worker: dict[str, list[int]], held: Optional[set[str]] = None) -> None:
        """Prepares the parts on the workers given: each run of neighbouring parts of a
        worker into one segment of its block, fed X's chunks in column order (those
        that Dask holds already all at once, any other one chunk at a time, computed on
        that worker and released once prepared; held: the keys of the chunks Dask holds,
        when just asked). Raises _Lost for workers that went or stopped answering (their
        parts have no holder then), and the refusal of the first column in feature order
        that a worker refused."""
        self._check_memory(by_worker)
        # The setup travels while the first chunks are scheduled: a worker's first feed
        # waits for it.
        sent_to, sending = self._set_up_sent(list(by_worker))
        picks = self._picks_from() if any(worker not in self.blocks for worker in by_worker) else None
        if held is None:
            keys = [stringify(chunk.key) for part in sorted(sum(by_worker.values(), [])) for chunk in self.chunks[part]]
            held = set(self.client.run_on_scheduler(_holders_of, keys)) if keys else set()
        plans = {worker: self._feeds(parts, held) for worker, parts in by_worker.items()}
        preparation = uuid.uuid4().hex
        running: dict[distributed.Future, tuple[str, list[distributed.Future]]] = {}
        started: dict[str, float] = {}
        lost: set[str] = set()
        refusals: list[BaseException] = []

        def start(worker: str) -> None:
            segments, batches = plans[worker]
            pieces = batches.pop(0)
            chunks = [future for part, piece in pieces for future in self._chunks(part, piece, worker)]
            firsts = [self.firsts[part] + sum(self.pieces[part][:piece]) for part, piece in pieces]
            setup_seconds = _PROBE_SECONDS if worker in sent_to else 0.0
            added = self._submit(
                worker, ("feed", preparation), blocks.feed, self.token, worker, picks, preparation, setup_seconds,
                segments, firsts, not batches, *chunks,
            )
            running[added] = (worker, chunks)
            started[worker] = time.perf_counter()

        for worker in plans:
            start(worker)
        refused = self._set_up_taken(sent_to, sending)
        for future in [future for future, (worker, _) in running.items() if worker in refused]:
            self.client.cancel(future)
            del running[future]
        lost |= refused
        while running:
            working = {worker for worker, _ in running.values()}
            gone = self._wait(list(running), working, return_when="FIRST_COMPLETED", started=started)
            lost |= gone
            prepared: list[tuple[str, distributed.Future]] = []
            for future in [future for future in running if future.done() or running[future][0] in gone]:
                # The chunks are released before the worker computes its next ones.
                worker, _ = running.pop(future)
                del _
                if worker in gone:
                    self.client.cancel(future)
                elif future.status == "finished":
                    if plans[worker][1]:
                        start(worker)
                    else:
                        prepared.append((worker, future))
                    continue
                error = future.exception() if future.status == "error" else None
                if error is None or isinstance(error, blocks.BlockMissing):
                    lost.add(worker if error is None else error.address)
                else:
                    refusals.append(error)
            # The answers of the workers that finished together, fetched at once.
            answers = self.client.gather([future for _, future in prepared]) if prepared else []
            for (worker, _), (seconds, _, findings, first_step) in zip(prepared, answers):
                if first_step is not None:
                    self.first_steps[worker] = first_step
                for part in by_worker[worker]:
                    self.holders[part] = worker
                self.blocks.add(worker)
                self.preparation = (0.0, max(self.preparation[1], seconds))
                self.floor_findings.update(findings)
        if refusals:
            raise min(refusals, key=_refused_column)
        if lost:
            raise _Lost(lost)

    def _feeds(self, parts: list[int], held: set[str]) -> tuple[list[tuple[int, int]], list[list[tuple[int, int]]]]:
        """A worker's preparation of parts: its segments (first column, width: runs of
        neighbouring parts), and the batches of (part, piece) fed to it in column
        order: neighbouring pieces that Dask holds already in one batch, any other piece
        alone (a sparse X's pieces, small, all in one batch)."""
        segments: list[tuple[int, int]] = []
        batches: list[list[tuple[int, int]]] = []
        joined = False
        for part in sorted(parts):
            if segments and sum(segments[-1]) == self.firsts[part]:
                segments[-1] = (segments[-1][0], segments[-1][1] + self.widths[part])
            else:
                segments.append((self.firsts[part], self.widths[part]))
            for piece, chunk in enumerate(self.chunks[part] if self.values is None else self.pieces[part]):
                together = self.sparse or (self.values is None and stringify(chunk.key) in held)
                if together and joined:
                    batches[-1].append((part, piece))
                else:
                    batches.append([(part, piece)])
                joined = together
        return segments, batches

    def _chunks(self, part: int, piece: int, worker: str) -> list[distributed.Future]:
        """A piece of a part of X, computed on the worker (or sent to it from the
        client)."""
        if self.values is not None:
            first = self.firsts[part] + sum(self.pieces[part][:piece])
            values = np.ascontiguousarray(self.values[:, first : first + self.pieces[part][piece]])
            return [self.client.scatter(values, workers=[worker], hash=False)]
        with dask.config.set(_UNRECORDED):
            return [self.client.compute(self.chunks[part][piece], workers=[worker], allow_other_workers=True)]

    def _forget(self, workers: set[str]) -> None:
        """The parts of workers that went have no holder any more."""
        if self.client.status != "running":
            raise self._lost_scheduler(len(self.picks))
        self.rebuilds += 1
        if self.rebuilds > _MAX_REBUILDS:
            raise RuntimeError(f"weightedinfo.distributed.select lost workers {_MAX_REBUILDS} times; giving up")
        for part, holder in enumerate(self.holders):
            if holder in workers:
                self.holders[part] = None
        self.blocks -= workers
        self.set_up -= workers

    def _restore(self, position: int) -> None:
        """Prepares again, on the live workers, every part without a holder, until every
        part has one; when no block is left, every part from the start with the
        positions so far replayed."""
        while True:
            missing = [part for part, holder in enumerate(self.holders) if holder is None]
            if not missing:
                return
            workers = self._live(fresh=True)
            if not workers:
                raise ValueError("the Dask cluster has no worker left")
            from_start = not self.blocks and bool(self.picks)
            if from_start:
                # A new token: no block a worker may still hold takes part.
                self.release()
                self.token = uuid.uuid4().hex
            picks, self.picks = self.picks, ([] if from_start else self.picks)
            load = {worker: 0 for worker in workers}
            for part, holder in enumerate(self.holders):
                if holder in load:
                    load[holder] += self.widths[part]
            by_worker: dict[str, list[int]] = {}
            for part in missing:
                worker = min(load, key=lambda candidate: (load[candidate], candidate))
                load[worker] += self.widths[part]
                by_worker.setdefault(worker, []).append(part)
            self.rebuilt_columns += sum(self.widths[part] for part in missing)
            try:
                self._prepare(by_worker)
                if from_start:
                    for replayed in range(len(picks)):
                        self._bests(replayed)
                        self.picks.append(picks[replayed])
            except _Lost as lost:
                self.picks = picks
                self._forget(lost.workers)
                continue
            self.picks = picks

    def _rebalance(self) -> None:
        """Once workers joined or parts were prepared again, moves whole parts so that
        every live worker holds an even share (a moved part is replayed where it lands).
        Raises _Lost for workers that went meanwhile."""
        live = self._live()
        if (frozenset(live), self.rebuilds) == self.balanced_for:
            return
        self.balanced_for = (frozenset(live), self.rebuilds)
        if not live or any(holder not in live for holder in self.holders):
            return
        moves = _moves(self.widths, list(self.holders), live)
        if not moves:
            return
        refused = self._set_up([target for _, _, target in moves])
        if refused:
            raise _Lost(refused)
        picks = self._picks_from() if any(target not in self.blocks for _, _, target in moves) else None
        added = {}
        for part, source, target in moves:
            labels = self._submit(
                source, ("out", part), blocks.remove_part, self.token, source, self.firsts[part], self.widths[part]
            )
            added[part] = self._submit(
                target, ("in", part), blocks.add_labels, self.token, target, picks, self.firsts[part],
                labels,
            )
            self.holders[part] = None
        lost = self._wait(list(added.values()), {worker for move in moves for worker in move[1:]})
        for part, source, target in moves:
            future = added[part]
            if future.status == "finished":
                self.holders[part] = target
                self.blocks.add(target)
                self.moved_bytes += self.num_samples * self.widths[part]
                continue
            error = future.exception() if future.status == "error" else None
            if error is not None and not isinstance(error, blocks.BlockMissing):
                raise error
            # The part is prepared again from X.
            lost.add(target if error is None else error.address)
        if lost:
            raise _Lost(lost)

    # Positions -----------------------------------------------------------------

    def _bound(self) -> float:
        if self.timeout is not None:
            return self.timeout
        return max(_STALL_FLOOR_SECONDS, _STALL_FACTOR * self.longest)

    def _bests(self, position: int) -> list[tuple]:
        """Every block's (score, feature, engine seconds, worker) at the position, the
        previous pick applied first: one direct call to each worker, all at once. Raises
        _Lost for workers that went or stalled."""
        if self.client.status != "running":
            raise self._lost_scheduler(position)
        pick_feature = owner = None
        if position:
            pick_feature = self.picks[position - 1]
            owner = self._holder(pick_feature)
        workers = sorted(self.blocks)
        # The pick's labels went to every worker ahead of this step (as the likely pick):
        # its owner need not push them again.
        pushed = self.pushed_ahead == (position, pick_feature, frozenset(workers))
        # The likely pick of this position goes ahead to every worker for the next step.
        holder = self._holder(self.likely) if self.likely is not None and position + 1 < self.k else None
        ahead = (self.likely, holder) if holder in self.blocks else None
        self.pushed_ahead = None
        bound = self._bound()
        try:
            outcomes = self.client.sync(
                self._step_calls, workers, position, pick_feature, owner, bound, ahead, pushed
            )
        except (asyncio.TimeoutError, OSError) as error:  # the scheduler did not answer
            raise self._lost_scheduler(position) from error
        stalled = {worker for worker, (outcome, _) in zip(workers, outcomes) if outcome == "stalled"}
        if stalled:
            self._stall(position, stalled, bound)
        lost = {worker for worker, (outcome, _) in zip(workers, outcomes) if outcome == "gone"}
        refusals = []
        for outcome, value in outcomes:
            if outcome == "error" and isinstance(value, blocks.BlockMissing):
                lost.add(value.address)
            elif outcome == "error":
                refusals.append(value)
        if refusals:
            raise min(refusals, key=_refused_column)
        if lost:
            raise _Lost(lost)
        if ahead is not None:
            self.pushed_ahead = (position + 1, ahead[0], frozenset(workers))
        return [value for _, value in outcomes]

    def _holder(self, feature: int) -> str:
        """The worker that holds a feature's part."""
        return self.holders[int(np.searchsorted(self.firsts, feature, side="right")) - 1]

    async def _step_calls(
        self, workers: list[str], position: int, pick_feature: Optional[int], owner: Optional[str], bound: float,
        ahead: Optional[tuple[int, str]], pushed: bool,
    ) -> list[tuple[str, Any]]:
        """Each worker's step at the position, called on the worker directly: ("ok",
        its best), ("error", the exception it raised), ("gone", None) for a worker that
        cannot be reached or that the scheduler no longer knows (the calls still open
        are then given up: "open"), ("stalled", None) for one that did not answer within
        the bound (seconds). The owner pushes the pick to the others unless it was
        pushed ahead; ahead's (feature, holder) pushes that feature's labels to the
        others after its step, for the next step."""

        async def call(worker: str) -> tuple[str, Any]:
            # The owner pushes the pick to the others, which would otherwise ask it.
            others = [peer for peer in workers if peer != worker]
            peers = others if worker == owner and not pushed else []
            ahead_feature = ahead[0] if ahead is not None and ahead[1] == worker else None
            try:
                response = await self.client.rpc(worker).weightedinfo_step(
                    token=self.token, address=worker, position=position, pick_feature=pick_feature, owner=owner,
                    fetch_seconds=bound / 2, peers=peers, ahead_feature=ahead_feature,
                    ahead_peers=others if ahead_feature is not None else [],
                )
            except OSError:
                return "gone", None
            if not isinstance(response, dict):  # a worker restarted since it made its block
                return "error", blocks.BlockMissing(self.token, worker, worker)
            if response.get("status") == "OK":
                return "ok", response["result"]
            return "error", clean_exception(**response)[1]

        # The owner's call goes first.
        order = sorted(range(len(workers)), key=lambda b: workers[b] != owner)
        started = {b: asyncio.ensure_future(call(workers[b])) for b in order}
        calls = [started[b] for b in range(len(workers))]
        start = time.perf_counter()
        outcomes: dict[int, tuple[str, Any]] = {}
        while True:
            left = bound - (time.perf_counter() - start)
            await asyncio.wait(calls, timeout=max(0.0, min(_POLL_SECONDS, left)))
            if all(call.done() for call in calls):
                break
            if time.perf_counter() - start >= bound:
                # The others may be waiting for the pick from its owner.
                open_calls = [b for b, call in enumerate(calls) if not call.done()]
                stalled = [b for b in open_calls if workers[b] == owner] or open_calls
                outcomes = {b: ("stalled" if b in stalled else "open", None) for b in open_calls}
                break
            known = await asyncio.wait_for(self.client.scheduler.identity(), _PROBE_SECONDS)
            gone = {b: ("gone", None) for b, worker in enumerate(workers) if worker not in known["workers"]}
            if gone:
                outcomes = {b: ("open", None) for b, call in enumerate(calls) if not call.done()}
                outcomes.update(gone)
                break
        for call in calls:
            call.cancel()
        return [outcomes[b] if b in outcomes else call.result() for b, call in enumerate(calls)]

    def _stall(self, position: int, stalled: set[str], bound: float) -> None:
        """Workers that did not answer a position within the bound: warned of, removed
        from the scheduler, and their parts prepared again elsewhere."""
        self._stalled_workers(stalled, f"did not finish position {position} within {bound:.1f} s")
        raise _Lost(stalled)

    def _stalled_workers(self, stalled: set[str], what: str) -> None:
        """Workers that stalled: warned of (what they did not do) and removed from the
        scheduler; the selection uses them no more."""
        for worker in sorted(stalled):
            warn_at_caller(
                f"weightedinfo.distributed.select: worker {worker} {what}: it is removed from the scheduler and "
                "its columns are prepared again on the other workers",
                StalledWorkerWarning,
            )
            self.client.run_on_scheduler(_remove_worker, worker)
        self._stalled |= stalled

    def _wait(
        self, futures: list, workers: set[str], return_when: str = "ALL_COMPLETED",
        started: Optional[dict[str, float]] = None,
    ) -> set[str]:
        """Waits for the futures of tasks on the given workers in bounded steps, checking
        that the scheduler answers and the workers are still there, and (given when each
        worker's task started) that a worker busy for a while still answers a direct
        call: the workers that left or stopped answering (the latter warned of and
        removed from the scheduler; empty once the futures are done)."""
        while True:
            try:
                with self.client.as_current():
                    distributed.wait(futures, timeout=_POLL_SECONDS, return_when=return_when)
                return set()
            except TimeoutError:
                gone = set(workers) - set(self._identity()["workers"])
                if gone:
                    return gone
                if started is not None:
                    now = time.perf_counter()
                    busy = sorted(worker for worker in workers if now - started[worker] >= _PING_AFTER_SECONDS)
                    silent = self._silent(busy)
                    if silent:
                        self._stalled_workers(
                            silent, f"did not answer within {_PING_SECONDS:.0f} s while it prepared its columns"
                        )
                        return silent
            except CancelledError:
                if self.client.status != "running":
                    raise self._lost_scheduler(len(self.picks)) from None
                return set()

    def _silent(self, workers: list[str]) -> set[str]:
        """The workers that do not answer a direct call within _PING_SECONDS."""
        if not workers:
            return set()

        async def pings() -> list[bool]:
            async def ping(worker: str) -> bool:
                try:
                    await asyncio.wait_for(self.client.rpc(worker).identity(), _PING_SECONDS)
                except asyncio.TimeoutError:
                    return False
                except OSError:
                    pass  # a worker that went: the scheduler tells
                return True

            return await asyncio.gather(*(ping(worker) for worker in workers))

        answered = self.client.sync(pings)
        return {worker for worker, answer in zip(workers, answered) if not answer}

    def positions(self, progress: Optional[Callable[[int, int, float], Any]]):
        indices = np.zeros(self.k, dtype=np.int32)
        scores = np.zeros(self.k, dtype=np.float64)
        picked = np.zeros(self.k, dtype=bool)
        times: list[PositionTime] = []
        position = 0
        try:
            for position in range(self.k):
                if not self._position(position, indices, scores, picked, times, progress):
                    break
        except CancelledError as error:
            # The client cancels every future when its connection to the scheduler closes.
            if self.client.status != "running":
                raise self._lost_scheduler(position) from error
            raise
        return indices, scores, picked, times

    def _position(self, position: int, indices, scores, picked, times: list[PositionTime], progress) -> bool:
        """Decides one position (every block's best, the reduction, the engine's
        decision); False when the selection ends there."""
        start = time.perf_counter()
        rebuilt_before, moved_before = self.rebuilt_columns, self.moved_bytes
        first_steps, self.first_steps = self.first_steps, {}
        while True:
            try:
                if position == 0 and self._prepared_as_left(first_steps):
                    answers = [first_steps[worker] for worker in sorted(self.blocks)]
                    break
                self._restore(position)
                self._rebalance()
                answers = self._bests(position)
                break
            except _Lost as lost:
                if self.client.status != "running":
                    raise self._lost_scheduler(position) from None
                self._forget(lost.workers)
        # A worker's parts are not neighbours of the next worker's: the bests are
        # offered in feature order, so the rule keeps the first of equal scores.
        candidates = sorted(((answer[0], answer[1]) for answer in answers), key=lambda candidate: candidate[1])
        score, feature = _engine.reduce_best(candidates)
        runner_up = _engine.reduce_best([candidate for candidate in candidates if candidate[1] != feature])[1]
        self.likely = None if runner_up == -1 else runner_up
        index, written, pick, ends, later_index, holds_pick = _engine.decide_position(
            self.code, position, score, feature
        )
        indices[position], scores[position], picked[position] = index, written, holds_pick
        wall = time.perf_counter() - start
        if self.rebuilt_columns == rebuilt_before and self.moved_bytes == moved_before:
            self.longest = max(self.longest, wall)
        engine = max(answer[2] for answer in answers)
        if position == 0:
            wall, engine = wall + self.preparation[0], engine + self.preparation[1]
        times.append(
            PositionTime(
                wall,
                engine,
                self.rebuilt_columns - rebuilt_before,
                self.moved_bytes - moved_before,
            )
        )
        if progress is not None:
            progress(position, feature if holds_pick else -1, written if holds_pick else 0.0)
        if ends:
            indices[position + 1 :] = later_index
            return False
        self.picks.append(pick)
        return True

    def _prepared_as_left(self, first_steps: dict[str, tuple]) -> bool:
        """Whether the blocks are as the first preparation left them, each with its step
        at position 0 in first_steps: every part held, by the same workers, none to
        move."""
        return (
            bool(first_steps)
            and set(first_steps) == self.blocks
            and all(holder is not None for holder in self.holders)
            and (frozenset(self._live()), self.rebuilds) == self.balanced_for
        )

    def _lost_scheduler(self, position: int) -> ConnectionError:
        return ConnectionError(
            f"weightedinfo.distributed.select lost its Dask scheduler ({self.client.scheduler.address}) "
            f"at position {position}: the selection did not finish"
        )

    def release(self) -> None:
        """Drops the selection's blocks and setups on every worker that took a setup (a
        direct call each, all at once; a worker that does not answer within a bound is
        left as it is)."""
        workers, self.set_up = sorted(self.set_up), set()
        if self.client.status != "running" or not workers:
            return

        async def release(worker: str) -> None:
            try:
                await asyncio.wait_for(self.client.rpc(worker).weightedinfo_release(token=self.token), _RELEASE_SECONDS)
            except (asyncio.TimeoutError, OSError):
                pass  # a worker or the scheduler went: its blocks went with it

        async def releases() -> None:
            await asyncio.gather(*(release(worker) for worker in workers))

        try:
            self.client.sync(releases)
        except OSError:
            pass

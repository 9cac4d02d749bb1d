"""weightedinfo.distributed.select on a LocalCluster of three worker processes on the
loopback address: select's answer bit for bit for every criterion, chunking and kind of
input (dask arrays, of sparse chunks too, and DataFrames, .npy files, numpy and
pandas); a worker lost, restarted or stopped mid-selection (or while it prepares, or
before the call), and the work spread again after it; the scheduler lost; a share too
large for a worker's memory; and select's refusals of bad input, before any work is
sent where the shapes show them. Every cluster is bounded in time and shut down by its
test."""
from __future__ import annotations

import contextlib
import os
import signal
import socket
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import pytest

dask = pytest.importorskip("dask")
da = pytest.importorskip("dask.array")
distributed = pytest.importorskip("distributed")

import weightedinfo as wi  # noqa: E402
import weightedinfo.distributed as wid  # noqa: E402
from conftest import bits  # noqa: E402
from weightedinfo import _cluster_blocks, _engine  # noqa: E402
from weightedinfo.selection import CRITERIA  # noqa: E402

# Every wait of these tests on the cluster is bounded by this (seconds).
BOUND = 60
# The scheduler's and the workers' HTTP servers (Dask starts them even without a
# dashboard) on the loopback address too, like everything else of a test's cluster.
LOOPBACK_ONLY = dict(dashboard_address="127.0.0.1:0", worker_dashboard_address="127.0.0.1:0")

NUM_SAMPLES, NUM_FEATURES = 301, 23


def data(seed: int = 0):
    """Features of 2 to 5 states, a class of 3 drawn from features 3, 7 and 12 with
    noise, and weights of a few sizes."""
    rng = np.random.default_rng(seed)
    X = rng.integers(0, 2 + np.arange(NUM_FEATURES) % 4, size=(NUM_SAMPLES, NUM_FEATURES)).astype(np.uint8)
    y = (X[:, 3] + X[:, 7] * X[:, 12] + rng.integers(0, 2, NUM_SAMPLES)) % 3
    weights = rng.choice([0.25, 1.0, 3.5], NUM_SAMPLES) * rng.random(NUM_SAMPLES)
    return X, y, weights


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(
        n_workers=3,
        threads_per_worker=2,
        processes=True,
        host="127.0.0.1",
        **LOOPBACK_ONLY,
        timeout=BOUND,
    ) as cluster, distributed.Client(cluster, timeout=BOUND, set_as_default=False) as client:
        client.wait_for_workers(3, timeout=BOUND)
        yield client


def same_selection(distributed_answer, expected):
    assert distributed_answer.indices.tolist() == expected.indices.tolist()
    assert bits(distributed_answer.scores) == bits(expected.scores)


@pytest.mark.parametrize("criterion", list(CRITERIA))
def test_every_criterion_matches_select_bit_for_bit(client, criterion):
    X, y, weights = data()
    expected = wi.select(X, y, 7, criterion, weights)
    answer = wid.select(da.from_array(X, chunks=(67, 5)), y, 7, criterion, weights, client=client)
    same_selection(answer, expected)


@pytest.mark.parametrize(
    "shift, scale, dtype",
    [
        (0, 1, np.int64),  # sent as uint8
        (-200, 1, np.int64),  # int16
        (300, 1, np.int32),  # uint16
        (-7, 100_000, np.int64),  # int32
        (0, 1, np.uint64),
    ],
)
def test_class_labels_of_any_integer_range_match_select(client, shift, scale, dtype):
    """The class labels reach the workers in a narrower type when their values fit it:
    the same bits as select on the labels as given."""
    X, y, weights = data(6)
    y = (y.astype(np.int64) * scale + shift).astype(dtype)
    expected = wi.select(X, y, 4, "cmim", weights)
    answer = wid.select(da.from_array(X, chunks=(NUM_SAMPLES, 8)), y, 4, "cmim", weights, client=client)
    same_selection(answer, expected)


@pytest.mark.parametrize(
    "chunks, k, weights_kind",
    [
        ((NUM_SAMPLES, 1), NUM_FEATURES, "none"),  # every position, the late ones without a pick
        ((50, 23), 5, "dask"),  # one column block: every block on one worker
        ((101, 11), 9, "nan"),  # a NaN weight: positions that find no column
    ],
)
@pytest.mark.parametrize("criterion", ["cmim", "jmi", "condmi"])
def test_chunkings_and_weights_match_select(client, chunks, k, weights_kind, criterion):
    X, y, weights = data(1)
    if weights_kind == "none":
        weights = None
    elif weights_kind == "nan":
        weights[5] = np.nan
    expected = wi.select(X, y, k, criterion, weights)
    if weights_kind == "dask":
        weights = da.from_array(weights, chunks=77)
        y = da.from_array(y, chunks=100)
    answer = wid.select(da.from_array(X, chunks=chunks), y, k, criterion, weights, client=client)
    same_selection(answer, expected)


@pytest.mark.parametrize("continuous", [False, True])  # columns kept, or cut into quantile bins
def test_the_selector_fits_on_the_cluster_as_on_numpy(client, continuous):
    X, y, weights = data(2)
    if continuous:
        X = X + np.random.default_rng(2).normal(0, 0.3, X.shape)
    on_numpy = wi.WeightedFeatureSelector(n_features_to_select=6, criterion="jmi").fit(X, y, weights)
    on_dask = wi.WeightedFeatureSelector(n_features_to_select=6, criterion="jmi")
    with client.as_current():
        on_dask.fit(da.from_array(X, chunks=(100, 4)), y, weights)
    assert on_dask.selected_features_.tolist() == on_numpy.selected_features_.tolist()
    assert bits(on_dask.selection_scores_) == bits(on_numpy.selection_scores_)
    assert bits(on_dask.scores_) == bits(on_numpy.scores_)
    assert [bits(edges) for edges in on_dask.bin_edges_ if edges is not None] == [
        bits(edges) for edges in on_numpy.bin_edges_ if edges is not None
    ]
    ran = client.run_on_scheduler(lambda dask_scheduler: sorted(dask_scheduler.task_prefixes))
    assert "weightedinfo-feed" in ran


@pytest.mark.parametrize("chunks", [(100, 1), (NUM_SAMPLES, NUM_FEATURES)])
def test_sparse_chunks_take_the_sparse_path_and_answer_as_on_one_machine(client, chunks):
    from scipy import sparse

    from weightedinfo._cluster_input import ClusterInput

    X, y, weights = data(4)
    rng = np.random.default_rng(4)
    # Continuous sparse columns, binned; the class's columns 3, 7 and 12 kept as they are.
    values = np.where(rng.random(X.shape) < 0.15, rng.normal(0, 2, X.shape), 0.0)
    values[:, [3, 7, 12]] = X[:, [3, 7, 12]]
    matrix = sparse.csr_matrix(values)
    on_one_machine = wi.WeightedFeatureSelector(n_features_to_select=6, criterion="jmi").fit(matrix, y, weights)
    on_dask = wi.WeightedFeatureSelector(n_features_to_select=6, criterion="jmi")
    dask_matrix = da.from_array(matrix, chunks=chunks, asarray=False)
    with client.as_current():
        on_dask.fit(dask_matrix, y, weights)
        source = ClusterInput(dask_matrix)
        states = source.binned(source.learn_bins(strategy="auto", n_bins=10))
        assert sparse.issparse(states.blocks[0, 0].compute())
    assert on_dask.selected_features_.tolist() == on_one_machine.selected_features_.tolist()
    assert bits(on_dask.selection_scores_) == bits(on_one_machine.selection_scores_)
    assert bits(on_dask.scores_) == bits(on_one_machine.scores_)
    assert [None if edges is None else bits(edges) for edges in on_dask.bin_edges_] == [
        None if edges is None else bits(edges) for edges in on_one_machine.bin_edges_
    ]
    expected = wi.select(X, y, 7, "cmim", weights)
    sparse_chunks = da.from_array(sparse.csr_matrix(X), chunks=chunks, asarray=False)
    answer = wid.select(sparse_chunks, y, 7, "cmim", weights, client=client)
    same_selection(answer, expected)


@pytest.mark.parametrize("criterion", ["cmim", "jmi", "condmi"])
def test_a_part_that_arrives_late_offers_what_it_would_have(criterion):
    """What a block does when a part is prepared again, or moves to it or out of the
    middle of a segment, mid-selection: the part, replayed through the picks so far,
    offers at every later position what it offers in a block that held it from the
    start."""
    X, y, weights = data(3)
    code, k = CRITERIA[criterion], 9
    whole = _cluster_blocks.Block(y, weights, code, k, [])
    whole.add_segment(X[:, :10], 0, 1)
    whole.add_segment(X[:, 10:], 10, 1)
    late = _cluster_blocks.Block(y, weights, code, k, [])
    late.add_segment(X[:, :10], 0, 1)
    pick = None
    for position in range(k):
        if position == 3:
            late.add_segment(X[:, 10:], 10, 2)  # prepared from X's values
        if position == 6:
            # A part leaves the middle of a segment, whose rest is prepared again.
            moved = late.remove_part(13, 5)
            late.add_segment(moved, 13, 1)  # prepared labels, as they move between workers
            assert [(segment.first, segment.width) for segment in late.segments] == [(0, 10), (10, 3), (13, 5), (18, 5)]
        score, feature, _ = whole.step(position, pick)
        late_score, late_feature, _ = late.step(position, pick)
        if position >= 3:
            assert (bits([late_score]), late_feature) == (bits([score]), feature)
        _, _, picked, ends, _, _ = _engine.decide_position(code, position, score, feature)
        if ends:
            break
        pick = (*whole.labels(picked), picked)


@pytest.mark.parametrize(
    "widths, holders, workers",
    [
        ([5, 5, 5, 5, 5, 5], ["a", "a", "a", "b", "b", "b"], ["a", "b", "c"]),  # a worker joined
        ([3, 9, 1, 1, 4, 6], ["a", "a", "a", "a", "a", "b"], ["a", "b"]),  # rebuilt parts left lopsided
        ([4, 4, 4], ["a", "b", "c"], ["a", "b", "c"]),  # already even: nothing moves
    ],
)
def test_moves_even_out_the_shares(widths, holders, workers):
    moves = wid._moves(widths, list(holders), workers)
    after = list(holders)
    for part, source, target in moves:
        assert after[part] == source and source != target
        after[part] = target
    load = {worker: sum(w for w, holder in zip(widths, after) if holder == worker) for worker in workers}
    # No single part could move and narrow the gap further.
    gap = max(load.values()) - min(load.values())
    most = max(load, key=load.get)
    assert all(width >= gap for width, holder in zip(widths, after) if holder == most)
    if len(set(holders)) == len(workers) and len(set(widths)) == 1:
        assert moves == []


@pytest.mark.parametrize(
    "column_chunks, workers, pieces, parts",
    [
        ((250,) * 16, 4, [250] * 16, [[part] for part in range(16)]),  # X's chunks are the parts
        ((250,) * 16, 1, [250] * 16, [[0, 1, 2, 3], [4, 5, 6, 7], [8, 9, 10, 11], [12, 13, 14, 15]]),  # joined
        ((1000,), 4, [250] * 4, [[0], [1], [2], [3]]),  # one chunk cut to a worker's share each
        ((700, 300), 2, [500, 200, 300], [[0], [1], [2]]),
    ],
)
def test_parts_are_whole_chunks_of_at_most_a_share(column_chunks, workers, pieces, parts):
    assert wid._parts(column_chunks, workers) == (pieces, parts)


@pytest.mark.parametrize(
    "widths, placed, workers, expected",
    [
        ([5] * 8, [None] * 8, ["a", "b"], {"a": [0, 1, 2, 3], "b": [4, 5, 6, 7]}),  # runs of neighbours
        ([5] * 6, ["b", None, "b", None, None, None], ["a", "b", "c"], {"a": [1, 5], "b": [0, 2], "c": [3, 4]}),
        ([5] * 4, ["a"] * 4, ["a", "b"], {"a": [0, 1], "b": [2, 3]}),  # a worker holding too much gives some up
    ],
)
def test_parts_go_where_their_chunks_are_else_beside_their_neighbours(widths, placed, workers, expected):
    assert wid._balanced_parts(widths, placed, workers) == expected


@contextlib.contextmanager
def _two_worker_processes():
    """A client of a LocalCluster of two worker processes of one thread each, on the
    loopback address, both workers up; shut down on leaving."""
    with distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1", timeout=BOUND, **LOOPBACK_ONLY
    ) as cluster, distributed.Client(cluster, timeout=BOUND, set_as_default=False) as client:
        client.wait_for_workers(2, timeout=BOUND)
        yield client


def _block_holders(client):
    """The workers holding a block of a selection, by address."""
    return sorted(address for address, held in client.run(_cluster_blocks.held_blocks).items() if held)


def _kill_holder(client, worker_pids):
    """Ends the process of a worker holding a block and waits until the scheduler has
    noticed."""
    address = _block_holders(client)[0]
    os.kill(worker_pids[address], signal.SIGKILL)
    deadline = time.monotonic() + BOUND
    while address in client.run_on_scheduler(lambda dask_scheduler: list(dask_scheduler.workers)):
        assert time.monotonic() < deadline, "the scheduler did not notice the dead worker"
        time.sleep(0.05)


def _restart_holder(client, worker_pids):
    """What a worker restarted at the same address looks like: it holds no block."""
    address = _block_holders(client)[0]
    client.run(lambda: _cluster_blocks._HELD.clear(), workers=[address])


def _drop_pushes(dask_worker):
    dask_worker.handlers["weightedinfo_take_pick"] = lambda **arguments: {"status": "OK"}


def _take_pushes(dask_worker):
    _cluster_blocks.Handlers().setup(dask_worker)


@pytest.mark.parametrize("criterion", ["jmi", "cmim"])
def test_a_pick_that_is_not_pushed_is_fetched_from_its_owner(client, criterion):
    """Workers that never get the pushed pick (nor the likely one pushed ahead) ask its
    owner for it: the same bits."""
    X, y, weights = data(5)
    expected = wi.select(X, y, 5, criterion, weights)
    client.run(_drop_pushes)
    try:
        answer = wid.select(da.from_array(X, chunks=(NUM_SAMPLES, 4)), y, 5, criterion, weights, client=client)
    finally:
        client.run(_take_pushes)
    same_selection(answer, expected)


@pytest.mark.parametrize("fault", [_kill_holder, _restart_holder])
@pytest.mark.parametrize("criterion", ["jmi", "cmim"])
def test_a_lost_worker_does_not_change_the_answer(client, fault, criterion):
    """The lost worker's parts are prepared again with the picks replayed."""
    X, y, weights = data(4)
    expected = wi.select(X, y, 10, criterion, weights)
    worker_pids = client.run(os.getpid)
    faults = []

    def progress(position, feature, score):
        if position == 2:
            fault(client, worker_pids)
            client.wait_for_workers(3, timeout=BOUND)
            faults.append(position)

    answer, times = wid.timed_select(
        da.from_array(X, chunks=(60, 2)), y, 10, criterion, weights, client=client, progress=progress
    )
    assert faults, "no fault was applied"
    same_selection(answer, expected)
    assert sum(t.rebuilt_columns for t in times[3:]) > 0
    client.wait_for_workers(3, timeout=BOUND)


def test_a_stopped_worker_is_noticed_and_a_new_one_takes_its_share():
    """SIGSTOP on a worker process mid-selection: far sooner than Dask's heartbeat
    would, the client warns, removes the worker, and prepares its columns on the other;
    a worker added later takes an even share (the moved bytes counted), and the answer
    is select's, bit for bit."""
    X, y, weights = data(11)
    expected = wi.select(X, y, 8, "jmi", weights)
    with _two_worker_processes() as client:
        worker_pids = client.run(os.getpid)
        stopped = []

        def progress(position, feature, score):
            if position == 2:
                address = _block_holders(client)[0]
                os.kill(worker_pids[address], signal.SIGSTOP)
                stopped.append(worker_pids[address])
            if position == 4:
                client.cluster.scale(3)
                deadline = time.monotonic() + BOUND
                while len(client.scheduler_info()["workers"]) < 2:
                    assert time.monotonic() < deadline, "no worker joined"
                    time.sleep(0.05)
                time.sleep(1.1)  # the selection asks the scheduler for its workers once a second

        try:
            started = time.monotonic()
            with pytest.warns(wid.StalledWorkerWarning, match="did not finish position 3"):
                answer, times = wid.timed_select(
                    da.from_array(X, chunks=(NUM_SAMPLES, 4)), y, 8, "jmi", weights, client=client,
                    progress=progress, position_timeout=2.0,
                )
            assert time.monotonic() - started < BOUND / 2
        finally:
            for pid in stopped:
                os.kill(pid, signal.SIGCONT)
        assert stopped
        same_selection(answer, expected)
        assert [t.rebuilt_columns > 0 for t in times] == [False] * 3 + [True] + [False] * 4
        assert times[5].moved_bytes > 0 and times[5].moved_bytes % NUM_SAMPLES == 0


def test_a_worker_stopped_before_the_call_is_noticed():
    """SIGSTOP on a worker process before the selection starts: it never takes the
    selection's setup nor answers a direct call, so the client warns, removes it, and
    prepares every column on the other worker (instead of choosing the stopped one
    again at every try); select's bits, long before the setup's call is given up."""
    X, y, weights = data(14)
    expected = wi.select(X, y, 5, "cmim", weights)
    with _two_worker_processes() as client:
        # The workers take the package's handlers first (one selection), then one stops.
        wid.select(da.from_array(X, chunks=(NUM_SAMPLES, 4)), y, 1, "cmim", weights, client=client)
        pid = sorted(client.run(os.getpid).items())[0][1]
        os.kill(pid, signal.SIGSTOP)
        try:
            started = time.monotonic()
            with pytest.warns(wid.StalledWorkerWarning, match="while it prepared its columns"):
                answer = wid.select(da.from_array(X, chunks=(NUM_SAMPLES, 4)), y, 5, "cmim", weights, client=client)
            assert time.monotonic() - started < BOUND / 2
        finally:
            os.kill(pid, signal.SIGCONT)
        same_selection(answer, expected)


def _columns_that_stop_a_worker(values: np.ndarray, flag: str) -> np.ndarray:
    """The values, read by the first worker that finds the flag file: that worker writes
    its process id into the file's .pid and stops itself (SIGSTOP) in the middle of the
    preparation."""
    try:
        os.remove(flag)
    except FileNotFoundError:
        return values
    Path(flag + ".pid").write_text(str(os.getpid()))
    os.kill(os.getpid(), signal.SIGSTOP)
    return values


def test_a_worker_stopped_while_it_prepares_is_noticed(tmp_path):
    """SIGSTOP on a worker process before the first position, while X's chunks are read
    and prepared: the worker no longer answers a direct call, so the client warns,
    removes it, and prepares its columns on the other worker; select's bits, long
    before Dask's heartbeat would notice."""
    X, y, weights = data(13)
    expected = wi.select(X, y, 6, "cmim", weights)
    flag = tmp_path / "stop"
    flag.write_text("")
    chunks = [
        da.from_delayed(
            dask.delayed(_columns_that_stop_a_worker, pure=False)(X[:, first : first + 4], str(flag)),
            shape=(NUM_SAMPLES, min(4, NUM_FEATURES - first)),
            dtype=X.dtype,
        )
        for first in range(0, NUM_FEATURES, 4)
    ]
    with _two_worker_processes() as client:
        stopped = tmp_path / "stop.pid"
        try:
            started = time.monotonic()
            with pytest.warns(wid.StalledWorkerWarning, match="while it prepared its columns"):
                answer, times = wid.timed_select(
                    da.concatenate(chunks, axis=1), y, 6, "cmim", weights, client=client
                )
            assert time.monotonic() - started < BOUND / 2
        finally:
            if stopped.exists():
                os.kill(int(stopped.read_text()), signal.SIGCONT)
        assert stopped.exists() and not flag.exists()
        same_selection(answer, expected)
        assert times[0].rebuilt_columns > 0


def test_a_share_too_large_for_a_worker_is_refused_before_work(client):
    """A share far beyond every worker's memory limit: MemoryError at once, naming the
    worker and its limit, and X is never read."""
    num_samples = 1_000_000
    huge = da.zeros((num_samples, 1_000_000), dtype=np.uint8, chunks=(num_samples, 10_000)).map_blocks(
        _unreadable, dtype=np.uint8
    )
    labels = np.arange(num_samples) % 3
    with pytest.raises(MemoryError, match=r"worker tcp://127\.0\.0\.1:\d+ has a memory limit of .* MB.*more workers"):
        wid.select(huge, labels, 3, "jmi", client=client)


def test_dataframes_keep_their_column_names_and_bits(client):
    pandas = pytest.importorskip("pandas")
    dd = pytest.importorskip("dask.dataframe")
    X, y, weights = data(12)
    frame = pandas.DataFrame({f"f{j}": X[:, j] for j in range(NUM_FEATURES)})
    frame["f5"] = frame["f5"] > 1  # booleans
    frame["f8"] = frame["f8"].astype(np.float32)
    frame["f14"] = pandas.Categorical.from_codes(X[:, 14] % 3, ["c", "a", "b"])  # categories by code
    expected = wi.select(frame, y, 6, "jmi", weights)
    assert expected.feature_names is not None
    for given in (frame, dd.from_pandas(frame, npartitions=4)):
        answer = wid.select(given, y, 6, "jmi", weights, client=client)
        same_selection(answer, expected)
        assert answer.feature_names.tolist() == expected.feature_names.tolist()
    words = dd.from_pandas(frame.assign(f2=frame["f2"].map("w{}".format)), npartitions=2)
    with pytest.raises(TypeError, match="column 'f2' has dtype object"):
        wid.select(words, y, 6, "jmi", weights, client=client)


@pytest.mark.parametrize("order", ["C", "F"])
def test_npy_files_are_read_by_the_workers(client, tmp_path, order):
    X, y, weights = data(13)
    paths = [tmp_path / "left.npy", tmp_path / "right.npy"]
    np.save(paths[0], np.asarray(X[:, :9], order=order))
    np.save(paths[1], np.asarray(X[:, 9:], order=order))
    expected = wi.select(X, y, 6, "cmim", weights)
    same_selection(wid.select(paths, y, 6, "cmim", weights, client=client), expected)
    np.save(paths[0], np.asarray(X, order=order))
    same_selection(wid.select(str(paths[0]), y, 6, "cmim", weights, client=client), expected)
    assert wid.npy_columns(paths[0], chunk_columns=5).chunks[1] == (5, 5, 5, 5, 3)


def _free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def _readme_cluster_commands() -> list[list[str]]:
    """The commands of the README that start a scheduler and a worker from the
    package's environment, as written there."""
    readme = (Path(__file__).resolve().parents[2] / "README.md").read_text()
    section = readme[readme.index("### Running on a real cluster") :]
    lines = [line.strip() for line in section.splitlines() if "distributed.cli.dask_" in line]
    return [line.split("#")[0].split() for line in lines[:2]]


def test_the_readme_cluster_selects_and_a_lost_scheduler_is_a_clear_error():
    """The README's scheduler and worker commands, on loopback and a free port, run a
    selection given the scheduler's address; then the scheduler is killed mid-selection:
    ConnectionError, soon."""
    scheduler_command, worker_command = _readme_cluster_commands()
    assert scheduler_command[0].endswith("venv/bin/python") and worker_command[0] == scheduler_command[0]
    port = str(_free_port())
    address = f"tcp://127.0.0.1:{port}"

    def local(command):
        replaced = [sys.executable] + command[1:]
        replaced = [port if word == "8786" else word for word in replaced]
        replaced = ["127.0.0.1" if word == "0.0.0.0" else word for word in replaced]
        replaced = [address if word == "tcp://SCHEDULER:8786" else word for word in replaced]
        # Dask serves HTTP (health, metrics) on every interface even without a
        # dashboard unless given an address.
        return replaced + ["--dashboard-address", "127.0.0.1:0"]

    processes = [subprocess.Popen(local(scheduler_command), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
    try:
        processes.append(
            subprocess.Popen(
                local(worker_command) + ["--nthreads", "1", "--host", "127.0.0.1"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            )
        )
        X, y, weights = data(5)
        deadline = time.monotonic() + BOUND
        while True:
            try:
                with distributed.Client(address, timeout=5, set_as_default=False) as probe:
                    probe.wait_for_workers(1, timeout=BOUND)
                break
            except OSError:
                assert time.monotonic() < deadline, "the README's cluster did not start"
                time.sleep(0.2)
        expected = wi.select(X, y, 4, "jmi", weights)
        same_selection(wid.select(da.from_array(X), y, 4, "jmi", weights, client=address), expected)
        with distributed.Client(address, timeout=BOUND, set_as_default=False) as client:

            def kill_scheduler(position, feature, score):
                if position == 1:
                    processes[0].kill()
                    processes[0].wait(BOUND)
                    deadline = time.monotonic() + BOUND
                    while client.status == "running":  # until the client has noticed
                        assert time.monotonic() < deadline
                        time.sleep(0.01)

            started = time.monotonic()
            with pytest.raises(ConnectionError, match="lost its Dask scheduler"):
                wid.select(da.from_array(X), y, 6, "jmi", weights, client=client, progress=kill_scheduler)
            assert time.monotonic() - started < BOUND
        with pytest.raises(ValueError, match="closed distributed.Client"):
            wid.select(da.from_array(X), y, 2, "jmi", client=client)
    finally:
        for process in reversed(processes):  # the worker's nanny ends its worker on SIGTERM
            process.terminate()
            try:
                process.wait(BOUND)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait(BOUND)


def _unreadable(block):
    raise RuntimeError("the cluster read X")


X_GOOD, Y_GOOD, W_GOOD = data(6)


@pytest.mark.parametrize(
    "X, y, k, criterion, weights",
    [
        (X_GOOD[:, 0], Y_GOOD, 2, "jmi", None),  # X one-dimensional
        (X_GOOD, Y_GOOD[:-1], 2, "jmi", None),  # y one sample short
        (X_GOOD, Y_GOOD, 2, "jmi", W_GOOD[:-3]),  # weights three short
        (X_GOOD, Y_GOOD.reshape(-1, 1), 2, "jmi", None),  # y two-dimensional
        (X_GOOD, Y_GOOD, 2, "best", None),  # unknown criterion
        (X_GOOD, Y_GOOD, 0, "jmi", None),  # k below 1
        (X_GOOD, Y_GOOD, NUM_FEATURES + 1, "jmi", None),  # k above the features
        (X_GOOD, Y_GOOD, 2.0, "jmi", None),  # k not an integer
        (X_GOOD.astype(np.complex128), Y_GOOD, 2, "jmi", None),  # X not real numbers
        (X_GOOD, np.zeros(NUM_SAMPLES), 2, "jmi", None),  # y of one class
        (X_GOOD, np.where(Y_GOOD == 1, np.nan, Y_GOOD), 2, "jmi", None),  # y: NaN beside 0 and 2
    ],
)
@pytest.mark.parametrize("dask_labels", [False, True])
def test_refusals_before_work_match_select(client, X, y, k, criterion, weights, dask_labels):
    """X's chunks raise when read, so the refusal must come before X is read."""
    with pytest.raises((ValueError, TypeError)) as expected:
        wi.select(X, y, k, criterion, weights)
    unreadable = da.from_array(X, chunks=(100, 7)[: X.ndim]).map_blocks(_unreadable, dtype=X.dtype)
    if dask_labels:
        y = da.from_array(y)
        weights = None if weights is None else da.from_array(weights)
    with pytest.raises(expected.type) as refused:
        wid.select(unreadable, y, k, criterion, weights, client=client)
    assert str(refused.value) == str(expected.value)


@pytest.mark.parametrize("column", [0, 13, NUM_FEATURES - 1])
def test_refused_values_are_named_as_select_names_them(client, column):
    X, y, weights = data(7)
    X = X.astype(np.float64)
    X[9, column] = np.nan  # NaN below a column of values 0 and up: too many states
    with pytest.raises(ValueError) as expected:
        wi.select(X, y, 3, "jmi", weights)
    with pytest.raises(ValueError) as refused:
        wid.select(da.from_array(X, chunks=(77, 6)), y, 3, "jmi", weights, client=client)
    assert str(refused.value) == str(expected.value)
    # The workers let go of the columns they had prepared.
    assert _block_holders(client) == []


def test_chunks_of_unknown_size_are_refused_before_work(client):
    X, y, _ = data()
    unreadable = da.from_array(X, chunks=(100, 7)).map_blocks(_unreadable, dtype=X.dtype)
    with pytest.raises(ValueError, match="chunks of unknown size"):
        wid.select(unreadable[unreadable[:, 0] >= 0], y, 2, "jmi", client=client)


def test_without_a_client_the_error_says_so():
    X, y, _ = data()
    with pytest.raises(ValueError, match="needs a distributed.Client"):
        wid.select(da.from_array(X), y, 2, "jmi")


@pytest.mark.parametrize("criterion", ["jmi", "cmim", "mrmr"])
def test_equal_scores_in_different_blocks_go_to_the_first_feature(client, criterion):
    X, y, weights = data(10)
    for copy in (9, 17, 22):  # copies of the class's features, in other blocks
        X[:, copy] = X[:, 3 if copy != 22 else 12]
    expected = wi.select(X, y, 6, criterion, weights)
    answer = wid.select(da.from_array(X, chunks=(NUM_SAMPLES, 2)), y, 6, criterion, weights, client=client)
    same_selection(answer, expected)


def test_the_current_client_is_the_default(client):
    X, y, weights = data(8)
    with client.as_current():
        answer = wid.select(da.from_array(X, chunks=(150, 8)), y, 4, "disr", weights)
    same_selection(answer, wi.select(X, y, 4, "disr", weights))


def test_a_worker_scores_with_its_own_threads(client):
    assert sorted(client.run(_cluster_blocks.worker_threads).values()) == [2, 2, 2]


# Columns of two, and of one: a worker is then fed two chunks, and warns of both.
@pytest.mark.parametrize("columns_per_chunk", [2, 1])
def test_the_floor_rule_warnings_of_select_come_from_the_workers(client, columns_per_chunk):
    rng = np.random.default_rng(9)
    n = 200
    y = rng.integers(0, 3, n)
    X = np.column_stack([
        rng.random(n),  # fractions that floor to one state
        y + rng.integers(0, 2, n),  # whole numbers: no warning
        rng.normal(size=n) * 1000,  # a state for nearly every sample
        np.where(rng.random(n) < 0.1, np.nan, -5.0 - rng.integers(0, 3, n)),  # NaN taken as a state
        rng.random(n) + 2,
    ])

    def warned(run):
        with pytest.warns(wi.FloorRuleWarning) as caught:
            answer = run()
        return answer, [str(warning.message) for warning in caught if warning.category is wi.FloorRuleWarning]

    expected, expected_messages = warned(lambda: wi.select(X, y + 0.5, 3, "jmi"))
    chunked = da.from_array(X, chunks=(70, columns_per_chunk))
    got, messages = warned(lambda: wid.select(chunked, y + 0.5, 3, "jmi", client=client))
    assert messages == expected_messages and len(messages) == 3
    assert got.indices.tolist() == expected.indices.tolist()

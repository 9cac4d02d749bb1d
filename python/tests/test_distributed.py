"""weightedinfo.distributed.select on a LocalCluster of three worker processes on the
loopback address: select's answer bit for bit for every criterion and chunking, the loss
of a worker and of the scheduler mid-selection, and select's refusals of bad input,
before any work is sent where the shapes show them."""
from __future__ import annotations

import os
import pickle
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

da = pytest.importorskip("dask.array")
distributed = pytest.importorskip("distributed")

import weightedinfo as wi  # noqa: E402
import weightedinfo.distributed as wid  # noqa: E402
from conftest import bits  # noqa: E402
from weightedinfo import _engine  # noqa: E402
from weightedinfo.selection import CRITERIA  # noqa: E402

# Every wait of these tests on the cluster is bounded by this (seconds).
BOUND = 60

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
        dashboard_address=None,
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
    assert "weightedinfo-best" in ran


@pytest.mark.parametrize("criterion", ["cmim", "jmi"])
def test_a_copied_block_goes_on_with_the_same_bits(criterion):
    """What Dask does to move or spill a block: the copy, rebuilt from its prepared
    columns and picks, offers what the original offers at every later position."""
    X, y, weights = data(3)
    code, k = CRITERIA[criterion], 9
    original = wid._Block([(X[:, :10], 0), (X[:, 10:], 10)], y, weights, code, k)
    copy, pick = None, None
    for position in range(k):
        score, feature, _ = original.step(position, pick)
        if copy is not None:
            copied_score, copied_feature, _ = copy.step(position, pick)
            assert (bits([copied_score]), copied_feature) == (bits([score]), feature)
        if position == 4:
            copy = pickle.loads(pickle.dumps(original))
            assert copy.step(position, pick)[:2] == (score, feature)
        _, _, picked, ends, _ = _engine.decide_position(code, position, score, feature)
        if ends:
            break
        pick = (*original.labels(picked), picked)
    assert copy is not None and copy.position == original.position


def _latest_block_states(dask_scheduler):
    """The keys of the blocks' latest states in memory, and the workers holding them."""
    held = {}
    for key, task in dask_scheduler.tasks.items():
        if str(key).startswith("weightedinfo-block") and task.state == "memory":
            stem, position = str(key).rsplit("-", 1)
            if int(position) >= held.get(stem, (-1,))[0]:
                held[stem] = (int(position), str(key), sorted(worker.address for worker in task.who_has))
    return [(key, workers) for _, key, workers in held.values()]


def _fault_after(client, position_to_fault, fault):
    """A hook that, after the position, applies fault(client, key, workers) to the
    latest state of a block."""
    faults = []

    def after_position(position, feature, score):
        if position == position_to_fault:
            key, workers = client.run_on_scheduler(_latest_block_states)[0]
            fault(client, key, workers)
            faults.append(key)

    return after_position, faults


def _kill_holder(client, key, workers):
    """Ends the process of the worker holding the block (by the pid the worker reports)
    and waits until the scheduler has noticed."""
    address = workers[0]
    pid = client.run(os.getpid, workers=[address])[address]
    os.kill(pid, signal.SIGKILL)
    deadline = time.monotonic() + BOUND
    while address in client.run_on_scheduler(lambda dask_scheduler: list(dask_scheduler.workers)):
        assert time.monotonic() < deadline, "the scheduler did not notice the dead worker"
        time.sleep(0.05)


def _forget(client, key, workers):
    """What the scheduler does to a block lost with its worker once it has forgotten
    the block's line back to X: the key goes, and the client's future is cancelled."""
    client.cancel([distributed.Future(key, client)], force=True)


@pytest.mark.parametrize("criterion", ["jmi", "cmim"])
def test_a_forgotten_block_is_rebuilt_with_the_same_bits(client, criterion):
    X, y, weights = data(9)
    expected = wi.select(X, y, 8, criterion, weights)
    hook, faults = _fault_after(client, 3, _forget)
    answer, times = wid.timed_select(
        da.from_array(X, chunks=(60, 4)), y, 8, criterion, weights, client=client, after_position=hook
    )
    assert faults and sum(t.rebuilt_blocks for t in times) >= 1
    same_selection(answer, expected)


@pytest.mark.parametrize("criterion", ["jmi", "cmim"])
def test_a_dead_worker_does_not_change_the_answer(client, criterion):
    X, y, weights = data(4)
    expected = wi.select(X, y, 8, criterion, weights)
    hook, faults = _fault_after(client, 2, _kill_holder)
    answer, _ = wid.timed_select(
        da.from_array(X, chunks=(60, 4)), y, 8, criterion, weights, client=client, after_position=hook
    )
    assert faults, "no worker was ended"
    same_selection(answer, expected)
    client.wait_for_workers(3, timeout=BOUND)


def test_a_lost_scheduler_is_a_clear_error(tmp_path):
    """A scheduler process of its own, killed mid-selection: ConnectionError, soon."""
    scheduler_file = tmp_path / "scheduler.json"
    common = ["--no-dashboard", "--host", "127.0.0.1"]
    processes = [
        subprocess.Popen(
            [sys.executable, "-m", "distributed.cli.dask_scheduler", "--port", "0",
             "--scheduler-file", str(scheduler_file)] + common,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        )
    ]
    try:
        processes.append(
            subprocess.Popen(
                [sys.executable, "-m", "distributed.cli.dask_worker", "--scheduler-file", str(scheduler_file),
                 "--nthreads", "1", "--no-nanny"] + common,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            )
        )
        deadline = time.monotonic() + BOUND
        while not scheduler_file.exists():
            assert time.monotonic() < deadline, "the scheduler did not start"
            time.sleep(0.05)
        with distributed.Client(scheduler_file=str(scheduler_file), timeout=BOUND) as client:
            client.wait_for_workers(1, timeout=BOUND)
            X, y, weights = data(5)

            def kill_scheduler(position, feature, score):
                if position == 1:
                    processes[0].kill()
                    processes[0].wait(BOUND)

            started = time.monotonic()
            with pytest.raises(ConnectionError, match="lost its Dask scheduler"):
                wid.timed_select(da.from_array(X), y, 6, "jmi", weights, client=client, after_position=kill_scheduler)
            assert time.monotonic() - started < BOUND
    finally:
        for process in processes:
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
    assert sorted(client.run(wid._worker_threads).values()) == [2, 2, 2]


def test_the_floor_rule_warnings_of_select_come_from_the_workers(client):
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
    chunked = da.from_array(X, chunks=(70, 2))
    got, messages = warned(lambda: wid.select(chunked, y + 0.5, 3, "jmi", client=client))
    assert messages == expected_messages and len(messages) == 3
    assert got.indices.tolist() == expected.indices.tolist()

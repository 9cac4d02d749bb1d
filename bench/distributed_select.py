"""weightedinfo.distributed.select on local clusters of 1, 2 and 4 worker processes of
one thread each, against weightedinfo.select on one thread.

    python3 bench/distributed_select.py [--samples N] [--features M] [--k K]
                                        [--workers 1,2,4] [--criteria jmi,cmim]

Seeded data (default 200,000 samples by 4,000 uint8 features, values 0..7: 800 MB),
generated on the workers chunk by chunk (chunks of 250 columns) and held in their
memory before the calls (the client builds the same matrix for select), three classes drawn from four features, random positive weights; k = 20.
For each cluster size and criterion it prints the whole call, the first position
(which also rechunks X into blocks and prepares them), the mean of the later positions, the mean time per
position spent outside the engine (the position as the client saw it minus the
longest engine time of a worker: scheduling and transfer), the ratio to one worker,
and whether picks and scores are select's bit for bit. Not part of the tests.
"""
from __future__ import annotations

import argparse
import os
import time

import dask
import dask.array as da
import distributed
import numpy as np

import weightedinfo as wi
import weightedinfo.distributed as wid

CHUNK_COLUMNS = 250


def columns(seed: int, first: int, count: int, num_samples: int) -> np.ndarray:
    """Columns first .. first + count - 1 of the benchmark matrix."""
    return np.random.default_rng([seed, first]).integers(0, 8, (num_samples, count), dtype=np.uint8)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--samples", type=int, default=200_000)
    parser.add_argument("--features", type=int, default=4_000)
    parser.add_argument("--k", type=int, default=20)
    parser.add_argument("--workers", default="1,2,4")
    parser.add_argument("--criteria", default="jmi,cmim")
    arguments = parser.parse_args()
    n, m, k, seed = arguments.samples, arguments.features, arguments.k, 4000
    sizes = [int(size) for size in arguments.workers.split(",")]
    criteria = arguments.criteria.split(",")

    firsts = list(range(0, m, CHUNK_COLUMNS))
    widths = [min(CHUNK_COLUMNS, m - first) for first in firsts]
    X = np.concatenate([columns(seed, first, width, n) for first, width in zip(firsts, widths)], axis=1)
    rng = np.random.default_rng(seed)
    y = (X[:, 0] + X[:, 1] // 2 + X[:, 2] * X[:, 3] // 8 + rng.integers(0, 3, n)) % 3
    weights = rng.uniform(0.5, 2.0, n)
    lazy_X = da.concatenate(
        [
            da.from_delayed(dask.delayed(columns)(seed, first, width, n), shape=(n, width), dtype=np.uint8)
            for first, width in zip(firsts, widths)
        ],
        axis=1,
    )

    print(f"{n:,} x {m:,} uint8 ({X.nbytes / 1e6:,.0f} MB), values 0..7, 3 classes, k = {k}, random weights; "
          f"{len(os.sched_getaffinity(0))} cores, load average {os.getloadavg()[0]:.1f} at the start\n")
    reference = {}
    for criterion in criteria:
        start = time.perf_counter()
        reference[criterion] = wi.select(X, y, k, criterion, weights, n_jobs=1)
        print(f"select, {criterion}, one thread: {time.perf_counter() - start:.2f} s")
    print()
    print("| criterion | workers x threads | whole call | first position | later position, mean "
          "| outside the engine per position | time / 1 worker | bits as select |")
    print("|---|---|---|---|---|---|---|---|")
    single = {}
    for size in sizes:
        with distributed.LocalCluster(
            n_workers=size, threads_per_worker=1, processes=True, host="127.0.0.1",
            dashboard_address=None, memory_limit=0,
        ) as cluster, distributed.Client(cluster) as client:
            client.wait_for_workers(size, timeout=120)
            # X in the workers' memory first, as a loader would leave it (chunks of 250 columns).
            on_workers = client.persist(lazy_X)
            distributed.wait(on_workers)
            for criterion in criteria:
                start = time.perf_counter()
                answer, times = wid.timed_select(on_workers, y, k, criterion, weights, client=client)
                whole = time.perf_counter() - start
                expected = reference[criterion]
                same = answer.indices.tolist() == expected.indices.tolist() and np.array_equal(
                    answer.scores.view(np.uint64), expected.scores.view(np.uint64)
                )
                single.setdefault(criterion, whole)
                later = [t.wall for t in times[1:]] or [0.0]
                outside = [t.wall - t.engine for t in times[1:]] or [0.0]
                print(f"| {criterion.upper()} | {size} x 1 | {whole:.2f} s | {times[0].wall:.2f} s "
                      f"| {np.mean(later):.3f} s | {1000 * np.mean(outside):.1f} ms "
                      f"| {whole / single[criterion]:.2f} | {'yes' if same else 'NO'} |", flush=True)
    print(f"\nload average {os.getloadavg()[0]:.1f} at the end")


if __name__ == "__main__":
    main()

"""The R package's select_features against the Python package's select, on the same data.

    python3 bench/r_select.py [--samples N] [--features M] [--k K] [--repeats R]
                              [--rounds U] [--threads T] [--library DIR]

Run it with the Python of an environment that has weightedinfo installed, with the R
package installed into DIR (default build-r/lib, as scripts/test-all.sh installs it).
Seeded integer states (default 20,000 samples by 500 features, values 0..9, three
classes that depend on two features, random positive weights), k = 20. For JMI, CMIM
and mRMR it times, one criterion after the other in one run, select with n_jobs=1,
select_features with threads = 1 and threads = T (default 8; bench/r_select_time.R,
one R session per criterion, each timing the fastest of R calls after loading the
package), and select with n_jobs=T; all of it in U rounds (default 3), each time the
fastest of the rounds kept, so that a busy moment of the machine weighs on both sides
alike. Checks that R and Python give the same picks and the same scores to the bit,
and prints a Markdown table. Not part of the tests.
"""
from __future__ import annotations

import argparse
import os
import subprocess
import tempfile
from pathlib import Path

import numpy as np

import weightedinfo as wi
from _select_problem import add_problem_arguments, fastest, seeded_problem

REPO_ROOT = Path(__file__).resolve().parents[1]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    add_problem_arguments(parser)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--library", type=Path, default=REPO_ROOT / "build-r" / "lib")
    arguments = parser.parse_args()

    n, m, k, threads = arguments.samples, arguments.features, arguments.k, arguments.threads
    X, y, w = seeded_problem(n, m, np.int32)
    cores = len(os.sched_getaffinity(0))
    print(f"{n:,} x {m:,} integer states 0..9, 3 classes, k = {k}, random weights, {cores} cores, "
          f"fastest of {arguments.repeats} calls in each of {arguments.rounds} rounds; load average at the start "
          f"{os.getloadavg()[0]:.1f}\n")
    print(f"| criterion | Python `select`, n_jobs=1 | R `select_features`, threads = 1 | R / Python "
          f"| R, threads = {threads} | R threads = 1 / threads = {threads} "
          f"| Python, n_jobs={threads} | same picks and score bits |")
    print("|---|---|---|---|---|---|---|---|")
    with tempfile.TemporaryDirectory() as folder:
        data = Path(folder)
        X.ravel(order="F").tofile(data / "X.bin")
        y.tofile(data / "y.bin")
        w.tofile(data / "w.bin")
        criteria = ("jmi", "cmim", "mrmr")
        best = {criterion: [float("inf")] * 4 for criterion in criteria}
        same = {criterion: True for criterion in criteria}
        for _ in range(arguments.rounds):
            for criterion in criteria:
                python_one, ours = fastest(lambda: wi.select(X, y, k, criterion, w, n_jobs=1), arguments.repeats)
                timed = subprocess.run(
                    ["Rscript", str(REPO_ROOT / "bench" / "r_select_time.R"), str(arguments.library), folder,
                     str(n), str(m), str(k), criterion, str(threads), str(arguments.repeats)],
                    check=True, capture_output=True, text=True,
                ).stdout.split()
                python_many, _ = fastest(lambda: wi.select(X, y, k, criterion, w, n_jobs=threads), arguments.repeats)
                times = (python_one, float(timed[0]), float(timed[1]), python_many)
                best[criterion] = [min(old, new) for old, new in zip(best[criterion], times)]
                r_indices = np.fromfile(data / "selection.bin", dtype=np.int32) - 1
                r_scores = np.fromfile(data / "score.bin", dtype=np.float64)
                picked = ours.indices >= 0
                same[criterion] &= (np.array_equal(r_indices, ours.indices[picked])
                                    and np.array_equal(r_scores.view(np.uint64), ours.scores[picked].view(np.uint64)))
        for criterion in criteria:
            python_one, r_one, r_many, python_many = best[criterion]
            print(f"| {criterion} | {python_one * 1e3:.1f} ms | {r_one * 1e3:.1f} ms | {r_one / python_one:.2f} "
                  f"| {r_many * 1e3:.1f} ms | {r_one / r_many:.1f}x | {python_many * 1e3:.1f} ms "
                  f"| {'yes' if same[criterion] else 'NO'} |")
        print(f"\nload average at the end {os.getloadavg()[0]:.1f}")

if __name__ == "__main__":
    main()

"""weightedinfo.select against the MEX file, and n_jobs=1 against every core.

    python3 bench/python_select.py [--samples N] [--features M] [--k K] [--repeats R]
                                   [--weights random|ones] [--tool PATH]

Seeded data (default 20,000 samples by 500 features, values 0..9, three classes that
depend on two features, random positive weights), k = 20. For each criterion it
times WeightedTalvexMex through the emulated host (bench tool mex_selection_time of
the CMake build, on the same doubles in column-major order) and the engine's front
end that the MEX file calls, alone (without the gateway and the emulated host's
bookkeeping), then select with n_jobs=1 and n_jobs=-1, each the fastest of R calls, checks that all three select
the same features, and prints a Markdown table. Not part of the tests.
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

FLAGS = {"cmim": 3, "jmi": 4, "disr": 5, "condmi": 10}
REPO_ROOT = Path(__file__).resolve().parents[1]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    add_problem_arguments(parser)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--weights", choices=["random", "ones"], default="random")
    parser.add_argument("--tool", type=Path, default=REPO_ROOT / "build" / "bench" / "mex_selection_time")
    arguments = parser.parse_args()

    n, m, k = arguments.samples, arguments.features, arguments.k
    X, y, w = seeded_problem(n, m, np.float64, random_weights=arguments.weights == "random")
    cores = len(os.sched_getaffinity(0))

    print(f"{n:,} x {m:,}, values 0..9, 3 classes, k = {k}, weights {arguments.weights}, "
          f"{cores} cores, fastest of {arguments.repeats}\n")
    print("| criterion | MEX file | its front end alone | select, n_jobs=1 | select / MEX file "
          "| select / front end | select, n_jobs=-1 | n_jobs=1 / n_jobs=-1 |")
    print("|---|---|---|---|---|---|---|---|")
    with tempfile.TemporaryDirectory() as folder:
        data = Path(folder) / "problem.bin"
        with open(data, "wb") as out:
            out.write(np.array([n, m], dtype="<i8").tobytes())
            out.write(X.ravel(order="F").astype("<f8").tobytes())
            out.write(y.astype("<f8").tobytes())
            out.write(w.astype("<f8").tobytes())
        for criterion, flag in FLAGS.items():
            answer = subprocess.run(
                [str(arguments.tool), str(data), str(flag), str(k), str(arguments.repeats)],
                capture_output=True, text=True, check=True,
            ).stdout.split()
            mex_seconds, front_end_seconds = float(answer[0]), float(answer[1])
            mex_indices = [int(v) - 1 for v in answer[2:]]
            one_seconds, one = fastest(lambda: wi.select(X, y, k, criterion, w, n_jobs=1), arguments.repeats)
            all_seconds, every = fastest(lambda: wi.select(X, y, k, criterion, w, n_jobs=-1), arguments.repeats)
            if not (one.indices.tolist() == every.indices.tolist() == mex_indices):
                raise SystemExit(f"{criterion}: the selections differ")
            print(f"| {criterion} | {mex_seconds:.3f} s | {front_end_seconds:.3f} s | {one_seconds:.3f} s "
                  f"| {one_seconds / mex_seconds:.2f} | {one_seconds / front_end_seconds:.2f} "
                  f"| {all_seconds:.3f} s | {one_seconds / all_seconds:.1f}x |")


if __name__ == "__main__":
    main()

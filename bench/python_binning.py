"""The selector's binning, fit and byte path, timed against another build of the package.

    python3 bench/python_binning.py [--old-python PATH] [--repeats R] [--cases NAME ...]

Each case runs in a fresh process of this interpreter (the package as installed for
it) and, with --old-python, of that one too (for example a virtual environment with
the package of the main branch installed), one after the other in the same run. A case
times the fastest of R calls and reports the growth of the process's peak resident
memory over the call (its memory beyond the data). Prints a Markdown table. Not part of
the tests.

Cases (seeded data):
- fit_jmi_1, fit_jmi_all: WeightedFeatureSelector(20, "jmi") on 200,000 x 300 float64
  normal values, n_jobs=1 and n_jobs=-1;
- select_binned: select(k=20, "jmi") on the same data binned to uint8 (what fit selects on);
- discretize: discretize of 100,000 x 300 float64 (one core);
- int_mim_fit, int_mim_scores: WeightedFeatureSelector(10, "mim").fit and
  mutual_information_scores on 100,000 x 300 int64 values 0..9;
- bytes_mim, bytes_cmim, bytes_sum: select(k=10) by MIM and CMIM, one core, and
  X.sum(axis=0), on 100,000 x 2,000 uint8 values 0..3 in column-major order.
"""
from __future__ import annotations

import argparse
import json
import resource
import subprocess
import sys
import time

CASES = ["fit_jmi_1", "fit_jmi_all", "select_binned", "discretize", "int_mim_fit", "int_mim_scores", "bytes_mim",
         "bytes_cmim", "bytes_sum"]


def _continuous(n: int, m: int):
    import numpy as np

    rng = np.random.default_rng(200)
    X = rng.normal(size=(n, m))
    y = ((X[:, 0] + X[:, 1] * X[:, 2] + rng.normal(size=n)) > 0).astype(int) + (X[:, 3] > 1)
    return X, y


def _prepare(case: str):
    """The call a case times, on its data."""
    import numpy as np

    import weightedinfo as wi

    if case in ("fit_jmi_1", "fit_jmi_all"):
        X, y = _continuous(200_000, 300)
        jobs = 1 if case == "fit_jmi_1" else -1
        return lambda: wi.WeightedFeatureSelector(20, "jmi", n_jobs=jobs).fit(X, y).selected_features_.tolist()
    if case == "select_binned":
        X, y = _continuous(200_000, 300)
        binned = np.asarray(wi.discretize(X), dtype=np.uint8)
        return lambda: wi.select(binned, y, 20, "jmi").indices.tolist()
    if case == "discretize":
        X, _ = _continuous(100_000, 300)
        return lambda: int(np.asarray(wi.discretize(X)).sum())
    if case in ("int_mim_fit", "int_mim_scores"):
        rng = np.random.default_rng(300)
        X = rng.integers(0, 10, (100_000, 300))
        y = (X[:, 0] + X[:, 1] + rng.integers(0, 3, 100_000)) % 3
        if case == "int_mim_fit":
            return lambda: wi.WeightedFeatureSelector(10, "mim").fit(X, y).selected_features_.tolist()
        return lambda: float(wi.mutual_information_scores(X, y).sum())
    rng = np.random.default_rng(400)
    X = np.asfortranarray(rng.integers(0, 4, (100_000, 2_000), dtype=np.uint8))
    y = (X[:, 0] + X[:, 1] + rng.integers(0, 2, 100_000, dtype=np.uint8)) % 3
    if case == "bytes_sum":
        return lambda: int(X.sum(axis=0).sum())
    criterion = "mim" if case == "bytes_mim" else "cmim"
    return lambda: wi.select(X, y, 10, criterion).indices.tolist()


def _run_case(case: str, repeats: int) -> None:
    call = _prepare(case)
    peak_before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    best, answer = float("inf"), None
    for _ in range(repeats):
        start = time.perf_counter()
        answer = call()
        best = min(best, time.perf_counter() - start)
    growth = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - peak_before
    print(json.dumps({"seconds": best, "megabytes": growth / 1024, "answer": answer}))


def _measure(python: str, case: str, repeats: int) -> dict:
    output = subprocess.run([python, __file__, "--run-case", case, "--repeats", str(repeats)], check=True,
                            capture_output=True, text=True).stdout
    return json.loads(output.strip().splitlines()[-1])


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--old-python", help="interpreter with the other build of the package")
    parser.add_argument("--repeats", type=int, default=2)
    parser.add_argument("--cases", nargs="*", default=CASES, choices=CASES)
    parser.add_argument("--run-case", choices=CASES, help=argparse.SUPPRESS)
    arguments = parser.parse_args()
    if arguments.run_case:
        _run_case(arguments.run_case, arguments.repeats)
        return
    import os

    print(f"{len(os.sched_getaffinity(0))} cores, fastest of {arguments.repeats}\n")
    header = "| case | seconds | peak memory growth, MB |"
    rule = "|---|---:|---:|"
    if arguments.old_python:
        header = "| case | old: seconds | new: seconds | old / new | old: memory, MB | new: memory, MB | same answer |"
        rule = "|---|---:|---:|---:|---:|---:|---|"
    print(header)
    print(rule)
    for case in arguments.cases:
        new = _measure(sys.executable, case, arguments.repeats)
        if not arguments.old_python:
            print(f"| {case} | {new['seconds']:.3f} | {new['megabytes']:.0f} |", flush=True)
            continue
        old = _measure(arguments.old_python, case, arguments.repeats)
        same = "yes" if old["answer"] == new["answer"] else "NO"
        print(f"| {case} | {old['seconds']:.3f} | {new['seconds']:.3f} | {old['seconds'] / new['seconds']:.1f} "
              f"| {old['megabytes']:.0f} | {new['megabytes']:.0f} | {same} |", flush=True)


if __name__ == "__main__":
    main()

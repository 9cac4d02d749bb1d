"""The seeded selection problem and the timing that bench/python_select.py and
bench/r_select.py share: 20,000 samples by 500 features by default, values 0..9, three
classes that depend on two features, random positive weights (or ones), k = 20."""
from __future__ import annotations

import argparse
import time

import numpy as np


def fastest(call, repeats: int):
    """The shortest of repeats calls of call, in seconds, and the last call's answer."""
    best, result = float("inf"), None
    for _ in range(repeats):
        start = time.perf_counter()
        result = call()
        best = min(best, time.perf_counter() - start)
    return best, result


def add_problem_arguments(parser: argparse.ArgumentParser) -> None:
    """--samples, --features and --k, with the defaults of the seeded problem."""
    parser.add_argument("--samples", type=int, default=20000)
    parser.add_argument("--features", type=int, default=500)
    parser.add_argument("--k", type=int, default=20)


def seeded_problem(n: int, m: int, dtype, random_weights: bool = True):
    """X (n by m, column-major, of dtype), y (n, of dtype) and the weights w, always the
    same for the same n and m."""
    rng = np.random.default_rng(20000)
    X = np.asfortranarray(rng.integers(0, 10, (n, m)).astype(dtype))
    y = ((X[:, 0] + X[:, 1] + rng.integers(0, 3, n)) % 3).astype(dtype)
    w = rng.uniform(0.5, 2.0, n) if random_weights else np.ones(n)
    return X, y, w

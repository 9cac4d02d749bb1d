"""n_jobs as a number of threads, scikit-learn's convention."""
from __future__ import annotations

import os
from typing import Optional

from ._inputs import count_argument


def core_count() -> int:
    """The cores this process may run on."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


_MAX_JOBS = 2**31 - 1


def worker_count(n_jobs: Optional[int], work: Optional[int] = None) -> int:
    """Threads for n_jobs, scikit-learn's convention: None is 1, -1 every core, -2 all
    but one, and so on; never more than the cores, nor than ``work`` (the number of
    pieces there are to share). ValueError for 0 and for counts beyond 32 bits."""
    if n_jobs is None:
        return 1
    n_jobs = count_argument(n_jobs, "n_jobs")
    if n_jobs == 0:
        raise ValueError("n_jobs must not be 0: give a positive number of threads, or -1 for every core")
    if not -_MAX_JOBS <= n_jobs <= _MAX_JOBS:
        raise ValueError(
            f"n_jobs={n_jobs} is out of range: give a number of threads from 1 to {_MAX_JOBS} (at most one per "
            "core is started), or -1 for every core"
        )
    cores = core_count()
    threads = n_jobs if n_jobs > 0 else cores + 1 + n_jobs
    threads = min(threads, cores)
    if work is not None:
        threads = min(threads, work)
    return max(1, threads)

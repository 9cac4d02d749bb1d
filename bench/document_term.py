"""Selection on a seeded document-term matrix: time and peak memory of
mutual_information_scores, MIM, JMI, mRMR and CMIM (k = 20, without weights and with
random weights) and of WeightedFeatureSelector(10).fit, beside SelectKBest(chi2) and
SelectKBest(mutual_info_classif), as a Markdown table of one run.

    python3 bench/document_term.py                      # 5,000 x 50,000 at 0.5%
    python3 bench/document_term.py 50000 1000000 0.0005 mutual_info_classif,jmi+weights
                                                        # another shape, rows left out

The matrix: term ranks drawn from a Zipf law (exponent 1.1) for the tokens of every
document, term counts summed, tf-idf values (smoothed idf, rows of unit length) in a
CSR matrix (tokens are drawn until the distinct document-term pairs reach the
density); the class (three of them) depends on five planted terms of middling
frequency, with 5% of the labels drawn at random. Every measurement runs in a fresh
process that builds the same matrix from the seed; its peak memory is the growth of
the process's peak resident memory during the call, set beside the bytes of the CSR
matrix. The weightedinfo functions read the matrix binned once by
weightedinfo.discretize (timed on its own row); the selector bins it itself.
"""
from __future__ import annotations

import ctypes
import json
import subprocess
import sys
import time
import warnings

import numpy as np
from scipy import sparse

SEED = 21
PLANTED = 5


def document_term(num_docs: int, num_terms: int, density: float, seed: int = SEED):
    """The tf-idf matrix (CSR, float64) and the class labels."""
    rng = np.random.default_rng(seed)
    target = int(num_docs * num_terms * density)
    ranks = np.arange(1, num_terms + 1, dtype=np.float64)
    cumulative = np.cumsum(ranks**-1.1)
    cumulative /= cumulative[-1]
    # A random order of the terms, so that frequent terms are not all at the front.
    order = rng.permutation(num_terms).astype(np.int32)
    counts = sparse.csr_matrix((num_docs, num_terms))
    # Tokens until the distinct (document, term) pairs reach the density: repeated
    # tokens of a pair add to its count.
    while counts.nnz < target:
        tokens = int(1.2 * (target - counts.nnz)) + 1
        terms = order[np.minimum(np.searchsorted(cumulative, rng.random(tokens)), num_terms - 1)]
        docs = rng.integers(0, num_docs, tokens, dtype=np.int32)
        counts = counts + sparse.csr_matrix((np.ones(tokens), (docs, terms)), shape=(num_docs, num_terms))
        del terms, docs
    counts.sum_duplicates()
    frequency = np.bincount(counts.indices, minlength=num_terms)
    idf = np.log((1.0 + num_docs) / (1.0 + frequency)) + 1.0
    counts.data = (1.0 + np.log(counts.data)) * idf[counts.indices]
    lengths = np.sqrt(np.asarray(counts.multiply(counts).sum(axis=1)).ravel())
    counts.data /= np.repeat(np.maximum(lengths, 1e-300), np.diff(counts.indptr))
    # Planted terms: five of middling document frequency.
    middling = np.flatnonzero((frequency > 0.02 * num_docs) & (frequency < 0.2 * num_docs))
    planted = rng.choice(middling, PLANTED, replace=False) if middling.size >= PLANTED else np.arange(PLANTED)
    present = (counts[:, planted].toarray() > 0).astype(int)
    labels = (present[:, 0] | present[:, 1]) + 2 * (present[:, 2] & ~present[:, 3]) * (present[:, 4] == 0)
    labels = np.minimum(labels, 2)
    noisy = rng.random(num_docs) < 0.05
    labels[noisy] = rng.integers(0, 3, int(noisy.sum()))
    return counts, labels


def _resident_bytes(field: str) -> int:
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field):
                return int(line.split()[1]) * 1024
    return 0


def measure(method: str, shape: tuple[int, int, float], weighted: bool) -> dict:
    """Runs one method on a fresh matrix, in this process: seconds and peak growth."""
    import weightedinfo as wi
    from sklearn.feature_selection import SelectKBest, chi2, mutual_info_classif

    warnings.simplefilter("ignore")
    X, y = document_term(*shape)
    weights = np.random.default_rng(SEED + 1).uniform(0.5, 2.0, X.shape[0]) if weighted else None
    binned = wi.discretize(X) if method in ("scores", "mim", "jmi", "mrmr", "cmim") else None
    calls = {
        "chi2": lambda: SelectKBest(chi2, k=20).fit(X, y),
        "mutual_info_classif": lambda: SelectKBest(mutual_info_classif, k=20).fit(X, y),
        "discretize": lambda: wi.discretize(X),
        "scores": lambda: wi.mutual_information_scores(binned, y, weights),
        "selector": lambda: wi.WeightedFeatureSelector(10).fit(X, y, sample_weight=weights),
    }
    call = calls.get(method, lambda: wi.select(binned, y, 20, method, weights=weights))
    # Freed heap memory goes back to the system first, so that the call's peak is its own.
    ctypes.CDLL("libc.so.6").malloc_trim(0)
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")
    before = _resident_bytes("VmRSS")
    started = time.perf_counter()
    call()
    seconds = time.perf_counter() - started
    peak = _resident_bytes("VmHWM") - before
    csr = X.data.nbytes + X.indices.nbytes + X.indptr.nbytes
    return {"seconds": seconds, "peak": peak, "csr": csr, "nnz": int(X.nnz)}


ROWS = [
    ("`SelectKBest(chi2, k=20).fit`", "chi2", False),
    ("`SelectKBest(mutual_info_classif, k=20).fit`", "mutual_info_classif", False),
    ("`discretize` (quantile, 10 bins)", "discretize", False),
    ("`mutual_information_scores`", "scores", False),
    ("MIM, k = 20", "mim", False),
    ("JMI, k = 20", "jmi", False),
    ("mRMR, k = 20", "mrmr", False),
    ("CMIM, k = 20", "cmim", False),
    ("`WeightedFeatureSelector(10).fit` (auto binning, JMI)", "selector", False),
    ("`mutual_information_scores`, random weights", "scores", True),
    ("MIM, k = 20, random weights", "mim", True),
    ("JMI, k = 20, random weights", "jmi", True),
    ("mRMR, k = 20, random weights", "mrmr", True),
    ("CMIM, k = 20, random weights", "cmim", True),
    ("`WeightedFeatureSelector(10).fit`, random weights", "selector", True),
]


def main() -> None:
    if len(sys.argv) > 1 and sys.argv[1] == "--one":
        method, weighted = sys.argv[2], sys.argv[3] == "1"
        shape = (int(sys.argv[4]), int(sys.argv[5]), float(sys.argv[6]))
        print(json.dumps(measure(method, shape, weighted)))
        return
    shape = (5000, 50000, 0.005) if len(sys.argv) < 4 else (int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]))
    skip = set(sys.argv[4].split(",")) if len(sys.argv) > 4 else set()
    results = []
    for label, method, weighted in ROWS:
        if method in skip or (weighted and f"{method}+weights" in skip):
            continue
        command = [sys.executable, __file__, "--one", method, "1" if weighted else "0", *map(str, shape)]
        output = subprocess.run(command, check=True, capture_output=True, text=True).stdout
        results.append((label, method, json.loads(output.strip().splitlines()[-1])))
    chi2_seconds = next((r["seconds"] for _, m, r in results if m == "chi2"), float("nan"))
    first = results[0][2]
    print(
        f"{shape[0]:,} x {shape[1]:,} at {100 * shape[2]:g}% ({first['nnz']:,} non-zeros, CSR "
        f"{first['csr'] / 2**20:.1f} MiB), one thread:\n"
    )
    print("| call | time (s) | times chi2 | peak memory (MiB) | times the CSR |")
    print("|---|---|---|---|---|")
    for label, _, result in results:
        print(
            f"| {label} | {result['seconds']:.2f} | {result['seconds'] / chi2_seconds:.1f} | "
            f"{result['peak'] / 2**20:.1f} | {result['peak'] / result['csr']:.2f} |"
        )


if __name__ == "__main__":
    main()

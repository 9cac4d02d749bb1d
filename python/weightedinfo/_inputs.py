"""Checks and conversions shared by the public functions: every array-like becomes a
numpy array the engine can read in place, or a clear exception names the argument."""
from __future__ import annotations

import operator
import os
from typing import Any, Optional

import numpy as np

MAX_SAMPLES = 2**31 - 1

_READABLE_KINDS = "biuf"


def readable_array(values: Any, name: str) -> np.ndarray:
    """The values as a numpy array of an element type the engine reads in place.

    Bool, signed and unsigned integers, float32 and float64 are kept as they are (no
    copy for aligned arrays in native byte order); float16 becomes float32 and an
    object array of numbers becomes float64, both exactly. Other element types raise
    TypeError naming the argument.
    """
    try:
        array = np.asarray(values)
    except Exception as error:  # pandas extension arrays and the like
        raise TypeError(f"{name} cannot be read as a numeric array: {error}") from error
    if array.dtype == object:
        try:
            array = array.astype(np.float64)
        except (TypeError, ValueError) as error:
            raise TypeError(f"{name} must hold numbers, got values that are not: {error}") from error
    kind = array.dtype.kind
    if kind not in _READABLE_KINDS or (kind == "f" and array.dtype.itemsize > 8):
        raise TypeError(
            f"{name} must hold booleans, integers or floating-point numbers (float16, float32, float64), "
            f"got dtype {array.dtype}"
        )
    if kind == "f" and array.dtype.itemsize == 2:
        array = array.astype(np.float32)
    if not array.dtype.isnative:
        array = array.astype(array.dtype.newbyteorder("="))
    itemsize = array.dtype.itemsize
    if not array.flags.aligned or any(stride % itemsize for stride in array.strides):
        array = np.array(array, copy=True)
    return array


def variable(values: Any, name: str) -> np.ndarray:
    """A one-dimensional, non-empty variable of one value per sample."""
    array = readable_array(values, name)
    if array.ndim != 1:
        raise ValueError(f"{name} must be one-dimensional, got an array of shape {array.shape}")
    if array.shape[0] == 0:
        raise ValueError(f"{name} is empty: it must hold at least one sample")
    if array.shape[0] > MAX_SAMPLES:
        raise ValueError(f"{name} holds {array.shape[0]} samples, more than {MAX_SAMPLES}")
    return array


def same_length(arrays: dict[str, np.ndarray]) -> int:
    """The common length of the named arrays; ValueError naming them when they differ."""
    lengths = {name: array.shape[0] for name, array in arrays.items()}
    if len(set(lengths.values())) > 1:
        listed = ", ".join(f"{name} has {length}" for name, length in lengths.items())
        raise ValueError(f"every variable must hold one value per sample, but {listed}")
    return next(iter(lengths.values()))


def weight_vector(weights: Any, num_samples: int, name: str = "weights") -> np.ndarray:
    """The weights as contiguous float64, one per sample; every weight 1 when None.

    Weights are used as given: not normalised, not checked for sign; NaN and infinite
    weights reach the measures as they are.
    """
    if weights is None:
        return np.ones(num_samples, dtype=np.float64)
    array = readable_array(weights, name)
    if array.ndim != 1:
        raise ValueError(f"{name} must be one-dimensional, got an array of shape {array.shape}")
    if array.shape[0] != num_samples:
        raise ValueError(f"{name} must hold one weight per sample ({num_samples}), got {array.shape[0]}")
    return np.ascontiguousarray(array, dtype=np.float64)


def feature_matrix(values: Any, name: str = "X") -> np.ndarray:
    """A two-dimensional samples-by-features matrix with at least one of each."""
    array = readable_array(values, name)
    if array.ndim != 2:
        raise ValueError(f"{name} must be two-dimensional (samples by features), got an array of shape {array.shape}")
    num_samples, num_features = array.shape
    if num_samples == 0 or num_features == 0:
        raise ValueError(f"{name} must hold at least one sample and one feature, got shape {array.shape}")
    if num_samples > MAX_SAMPLES or num_features > MAX_SAMPLES:
        raise ValueError(f"{name} has shape {array.shape}: at most {MAX_SAMPLES} samples and features")
    return array


def count_argument(value: Any, name: str) -> int:
    """An integer argument (Python or numpy integer, not bool)."""
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be an integer, got {value!r}")
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, got {value!r}") from None


def worker_count(n_jobs: Optional[int]) -> int:
    """Threads for n_jobs, scikit-learn's convention: None is 1, -1 every core, -2 all
    but one, and so on."""
    if n_jobs is None:
        return 1
    n_jobs = count_argument(n_jobs, "n_jobs")
    if n_jobs == 0:
        raise ValueError("n_jobs must not be 0: give a positive number of threads, or -1 for every core")
    if n_jobs > 0:
        return n_jobs
    try:
        cores = len(os.sched_getaffinity(0))
    except AttributeError:
        cores = os.cpu_count() or 1
    return max(1, cores + 1 + n_jobs)

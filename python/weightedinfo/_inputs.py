"""Checks and conversions shared by the public functions and the selector: every
array-like becomes what the engine reads (a numpy array read in place, or a column
source that hands over a few columns at a time), or a clear exception names the
argument and, for a matrix, the column.

Error types follow one rule: TypeError for an argument of the wrong type (values that
are not numbers or categories, a count that is not an integer), ValueError for a value
that is wrong (shapes, lengths, ranges, missing values where they are refused)."""
from __future__ import annotations

import operator
import sys
from typing import Any, Callable, Optional

import numpy as np
from scipy import sparse

MAX_SAMPLES = 2**31 - 1

_READABLE_KINDS = "biuf"

# The integer labels the engine reads as they are: a value beyond them would be
# floored to the state of NaN.
_LOWEST_LABEL = -(2**31)
_HIGHEST_LABEL = 2**31 - 2

# Bytes of one block of columns read from a column source (the engine asks for its own
# blocks; this bounds the blocks the Python layer reads for its checks and binning).
_BLOCK_BYTES = 1 << 23


class ComplexDataError(TypeError, ValueError):
    """Complex numbers where numbers are read: a TypeError, and a ValueError too, as
    scikit-learn reports complex data."""


def _refuse_complex(array: np.ndarray, label: str) -> None:
    if array.dtype.kind == "c":
        raise ComplexDataError(f"Complex data not supported: {label} holds complex numbers, got dtype {array.dtype}")


def _pandas():
    """The pandas module when it is loaded (an input can only be a pandas object then)."""
    return sys.modules.get("pandas")


def _is_frame(values: Any) -> bool:
    pandas = _pandas()
    return pandas is not None and isinstance(values, pandas.DataFrame)


def native_numeric(array: np.ndarray) -> np.ndarray:
    """A numeric array the engine reads in place: float16 becomes float32 (exactly),
    foreign byte order and misaligned memory are copied."""
    if array.dtype.kind == "f" and array.dtype.itemsize == 2:
        array = array.astype(np.float32)
    if not array.dtype.isnative:
        array = array.astype(array.dtype.newbyteorder("="))
    itemsize = array.dtype.itemsize
    if not array.flags.aligned or any(stride % itemsize for stride in array.strides):
        array = np.array(array, copy=True)
    return array


def _missing_mask(values: np.ndarray) -> np.ndarray:
    """Which entries of an object array are missing: None, NaN, pd.NA, NaT."""
    pandas = _pandas()
    if pandas is not None:
        return np.asarray(pandas.isna(values), dtype=bool)
    return np.fromiter((value is None or value != value for value in values), dtype=bool, count=values.size)


class Encoded:
    """One variable as the engine reads it: numeric values (kept for the floor rule)
    or category codes, and where values are missing (None when none is)."""

    def __init__(self, values: np.ndarray, missing: Optional[np.ndarray], categorical: bool):
        self.values = values
        self.missing = missing
        self.categorical = categorical


def _as_array(values: Any, label: str) -> np.ndarray:
    """values as a numpy array: ValueError for ragged nesting (rows of different
    lengths, a wrong shape), TypeError for a masked array with masked cells (its mask
    would be lost) and for anything else numpy cannot read."""
    if isinstance(values, np.ma.MaskedArray) and np.ma.getmaskarray(values).any():
        raise TypeError(
            f"{label} is a masked array with {int(np.ma.getmaskarray(values).sum())} masked values, and masks "
            f"are not read: fill them in ({label}.filled(value)), drop those samples, or pass {label}.data to "
            "use the values under the mask"
        )
    try:
        return np.asarray(values)
    except ValueError as error:
        raise ValueError(f"{label} cannot be read as an array: its rows differ in length ({error})") from error
    except Exception as error:
        raise TypeError(f"{label} cannot be read as an array of numbers or categories: {error}") from error


def encode_values(values: Any, label: str) -> Encoded:
    """One-dimensional values as numbers or category codes.

    Numbers (bool, integers, floats, and object arrays holding only numbers) are kept
    for the floor rule. A pandas Categorical (or categorical Series) becomes the codes
    of its categories, in the categories' order. Strings and other objects become codes
    of their distinct values in sorted order. Missing entries (None, NaN, pd.NA) are
    reported in ``missing``; they are NaN among the values.
    """
    pandas = _pandas()
    if pandas is not None and isinstance(values, (pandas.Series, pandas.Index)) and hasattr(values, "cat"):
        values = values.array
    if pandas is not None and isinstance(values, pandas.Categorical):
        codes = np.asarray(values.codes)
        missing = codes < 0
        if missing.any():
            return Encoded(np.where(missing, np.nan, codes.astype(np.float64)), missing, True)
        return Encoded(native_numeric(codes), None, True)
    if pandas is not None and isinstance(values, (pandas.Series, pandas.Index)) and not isinstance(
        values.dtype, np.dtype
    ):
        # Extension arrays (nullable integers, floats and booleans, pandas strings).
        missing = np.asarray(pandas.isna(values), dtype=bool)
        if pandas.api.types.is_numeric_dtype(values.dtype) or pandas.api.types.is_bool_dtype(values.dtype):
            if missing.any():
                return Encoded(values.to_numpy(dtype=np.float64, na_value=np.nan), missing, False)
            numpy_dtype = getattr(values.dtype, "numpy_dtype", np.float64)
            return Encoded(native_numeric(values.to_numpy(dtype=numpy_dtype)), None, False)
        values = values.to_numpy(dtype=object, na_value=None)
    array = _as_array(values, label)
    if array.ndim != 1:
        raise ValueError(f"{label} must be one-dimensional, got an array of shape {array.shape}")
    kind = array.dtype.kind
    _refuse_complex(array, label)
    if kind in _READABLE_KINDS:
        if kind == "f" and array.dtype.itemsize > 8:
            raise TypeError(f"{label} must hold float16, float32 or float64 numbers, got dtype {array.dtype}")
        return Encoded(native_numeric(array), None, False)
    if kind not in "OUS":
        raise TypeError(
            f"{label} must hold booleans, integers, floating-point numbers, strings or categories, "
            f"got dtype {array.dtype}"
        )
    array = array.astype(object)
    missing = _missing_mask(array)
    present = array[~missing]
    if not any(isinstance(value, (str, bytes)) for value in present):
        try:
            numbers_only = np.where(missing, np.nan, array).astype(np.float64)
        except (TypeError, ValueError) as error:
            raise TypeError(f"{label} holds values that are neither numbers nor strings: {error}") from None
        return Encoded(numbers_only, missing if missing.any() else None, False)
    try:
        _, codes = np.unique(present, return_inverse=True)
    except TypeError as error:
        raise TypeError(
            f"{label} mixes values that cannot be put in one order (for example strings and numbers): {error}"
        ) from None
    if missing.any():
        encoded = np.full(array.shape, np.nan)
        encoded[~missing] = codes
        return Encoded(encoded, missing, True)
    return Encoded(codes.astype(np.int32), None, True)


def _within_labels(array: np.ndarray) -> np.ndarray:
    """Integers as the engine can read them: an array holding a value beyond the 32-bit
    labels becomes the rank of each value among its distinct values, the same states in
    the same order (so the same bits as those values would give within the labels)."""
    if array.dtype.kind not in "iu" or array.size == 0:
        return array
    if int(array.min()) >= _LOWEST_LABEL and int(array.max()) <= _HIGHEST_LABEL:
        return array
    return np.unique(array, return_inverse=True)[1].astype(np.int32)


def variable(values: Any, name: str) -> np.ndarray:
    """A one-dimensional, non-empty variable of one value per sample, as numbers or
    category codes (missing categories are NaN, as the floor rule reads them); integers
    beyond the 32-bit labels as their ranks."""
    array = _within_labels(encode_values(values, name).values)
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
    encoded = encode_values(weights, name)
    if encoded.categorical:
        raise TypeError(f"{name} must hold numbers, got strings or categories")
    array = encoded.values
    if array.shape[0] != num_samples:
        raise ValueError(f"{name} must hold one weight per sample ({num_samples}), got {array.shape[0]}")
    return np.ascontiguousarray(array, dtype=np.float64)


class ColumnSource:
    """Columns handed to the engine a block at a time: ``shape`` and
    ``column_block(begin, end)``, a 2-D numeric array of columns begin..end-1."""

    def __init__(self, shape: tuple[int, int], read_block: Callable[[int, int], np.ndarray]):
        self.shape = shape
        self._read_block = read_block

    def column_block(self, begin: int, end: int) -> np.ndarray:
        return self._read_block(begin, end)


class Features:
    """A samples-by-features input, checked: its shape, its column labels (a
    DataFrame's, else None), and its columns as numbers or category codes, read a block at a time
    (``categorical[j]`` tells, once column j has been read, whether it holds codes).

    ``engine_input`` is what the engine reads: the numeric array itself where one
    exists (read in place), the sparse matrix in compressed-column form (``sparse``,
    read in place as sparse variables), otherwise a :class:`ColumnSource`.
    """

    def __init__(self, shape, names, read_block, array=None, sparse_columns=None):
        self.shape = shape
        self.names = names
        self._read_block = read_block
        self.array = array
        self.sparse = sparse_columns
        self.categorical = np.zeros(shape[1], dtype=bool)

    @property
    def engine_input(self):
        if self.array is not None:
            return self.array
        if self.sparse is not None:
            return self.sparse
        return ColumnSource(self.shape, self._read_block)

    def block(self, begin: int, end: int) -> np.ndarray:
        return self._read_block(begin, end)

    def blocks(self):
        """(begin, end, block) over every column, a bounded block at a time."""
        step = max(1, _BLOCK_BYTES // (8 * max(1, self.shape[0])))
        for begin in range(0, self.shape[1], step):
            end = min(self.shape[1], begin + step)
            yield begin, end, self.block(begin, end)

    def label(self, j: int, name: str = "X") -> str:
        """How messages name column j."""
        return f"{name}, column {self.column_shown(j)}"

    def column_shown(self, j: int) -> str:
        """How messages number column j: its index, and its name when it has one."""
        if self.names is not None and not (isinstance(self.names[j], int) and self.names[j] == j):
            return f"{j} ({self.names[j]!r})"
        return f"{j}"


def _refuse_missing(encoded: Encoded, label: str) -> None:
    if encoded.missing is not None:
        first = int(np.flatnonzero(encoded.missing)[0])
        raise ValueError(
            f"{label} has {int(encoded.missing.sum())} missing values (None, NaN or pd.NA; the first in row "
            f"{first}): the selection needs a value for every sample; fill them in or drop those rows"
        )


def _frame_features(frame, name: str, refuse_missing: bool) -> Features:
    num_samples, num_features = frame.shape
    names = np.asarray(frame.columns, dtype=object)
    dtypes = list(frame.dtypes)
    plain = all(isinstance(dtype, np.dtype) and dtype.kind in _READABLE_KINDS for dtype in dtypes)
    if plain and len(set(dtypes)) <= 1:
        array = native_numeric(np.asarray(frame))
        return _array_features(array, name, names)
    return _encoded_features(Features((num_samples, num_features), names, None), lambda j: frame.iloc[:, j], name,
                             refuse_missing)


def _encoded_features(features: Features, column: Callable[[int], Any], name: str, refuse_missing: bool) -> Features:
    """features, read a block at a time by encoding each column(j) (numbers as they are,
    anything else as categories), refusing missing values when asked."""

    def read_block(begin: int, end: int) -> np.ndarray:
        columns = []
        for j in range(begin, end):
            encoded = encode_values(column(j), features.label(j, name))
            features.categorical[j] = encoded.categorical
            if refuse_missing:
                _refuse_missing(encoded, features.label(j, name))
            columns.append(encoded.values)
        return np.column_stack(columns)

    features._read_block = read_block
    return features


def compressed_columns(matrix):
    """A sparse matrix in compressed-column form with sorted row indices, no duplicates
    and values the engine reads in place (float16 as float32): matrix itself when it is
    so already, else a copy (of its stored entries, never of the zeros); the input is
    never changed. The copy keeps the kind of matrix (sparse matrix or sparse array)."""
    columns = matrix.tocsc()
    if not columns.has_canonical_format:
        columns = columns.copy() if columns is matrix else columns
        columns.sum_duplicates()
    data = native_numeric(columns.data)
    if data is not columns.data:
        columns = type(columns)((data, columns.indices, columns.indptr), shape=columns.shape)
    return columns


def _sparse_features(matrix, name: str) -> Features:
    _refuse_complex(matrix, name)
    if matrix.dtype.kind not in _READABLE_KINDS:
        raise TypeError(f"{name} must hold numbers, got a sparse matrix of dtype {matrix.dtype}")
    # Column slices of CSC are cheap; any other format is converted once (a copy of its
    # nonzero entries and their indices, never of the zeros).
    columns = compressed_columns(matrix)

    def read_block(begin: int, end: int) -> np.ndarray:
        return native_numeric(columns[:, begin:end].toarray())

    return Features(columns.shape, None, read_block, sparse_columns=columns)


def _array_features(array: np.ndarray, name: str, names=None) -> Features:
    def read_block(begin: int, end: int) -> np.ndarray:
        return array[:, begin:end]

    return Features(array.shape, names, read_block, array=array)


def _object_features(array: np.ndarray, name: str, refuse_missing: bool) -> Features:
    return _encoded_features(Features(array.shape, None, None), lambda j: array[:, j], name, refuse_missing)


def feature_matrix(values: Any, name: str = "X", refuse_missing: bool = False) -> Features:
    """A two-dimensional samples-by-features input with at least one of each.

    Numeric arrays are read in place; scipy.sparse matrices column by column (CSC
    slices; other formats are converted to CSC once); DataFrames of mixed or
    non-numeric columns, and object arrays, column by column with categories encoded
    (see :func:`encode_values`). With ``refuse_missing``, a missing value raises
    ValueError naming its column.
    """
    if sparse.issparse(values):
        if values.ndim != 2:
            raise ValueError(f"{name} must be two-dimensional (samples by features), got shape {values.shape}")
        features = _sparse_features(values, name)
    elif _is_frame(values):
        features = _frame_features(values, name, refuse_missing)
    else:
        array = _as_array(values, name)
        if array.ndim != 2:
            hint = (
                f": Reshape your data, {name}.reshape(-1, 1) for one feature or {name}.reshape(1, -1) for one sample"
                if array.ndim < 2
                else ""
            )
            raise ValueError(
                f"{name} must be two-dimensional (samples by features), got an array of shape {array.shape}{hint}"
            )
        kind = array.dtype.kind
        _refuse_complex(array, name)
        if kind in _READABLE_KINDS and not (kind == "f" and array.dtype.itemsize > 8):
            features = _array_features(native_numeric(array), name)
        elif kind in "OUS":
            features = _object_features(array.astype(object), name, refuse_missing)
        else:
            raise TypeError(
                f"{name} must hold booleans, integers, floating-point numbers (float16, float32, float64), "
                f"strings or categories, got dtype {array.dtype}"
            )
    num_samples, num_features = features.shape
    if num_samples == 0 or num_features == 0:
        what = "sample" if num_samples == 0 else "feature"
        raise ValueError(
            f"{name} must hold at least one sample and one feature: found array with 0 {what}(s) "
            f"(shape={features.shape}) while a minimum of 1 is required."
        )
    if num_samples > MAX_SAMPLES or num_features > MAX_SAMPLES:
        raise ValueError(f"{name} has shape {features.shape}: at most {MAX_SAMPLES} samples and features")
    return features


def refuse_non_finite(
    column: np.ndarray, label: str, remedy: str = "they have no bin and no state; fill them in or drop those rows"
) -> None:
    """ValueError naming the column when it holds NaN or infinite values, and saying
    what to do (``remedy``)."""
    if column.dtype.kind == "f":
        finite = np.isfinite(column)
        if not finite.all():
            bad = np.flatnonzero(~finite)
            what = "NaN" if np.isnan(column[bad[0]]) else "infinity"
            raise ValueError(
                f"{label} holds {bad.size} NaN or infinite values (the first, {what}, in row {int(bad[0])}): {remedy}"
            )


def count_argument(value: Any, name: str) -> int:
    """An integer argument (Python or numpy integer, not bool)."""
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be an integer, got {value!r}")
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, got {value!r}") from None


def progress_argument(progress: Any) -> Any:
    """The progress callback, or None; TypeError for anything that cannot be called."""
    if progress is not None and not callable(progress):
        raise TypeError(f"progress must be callable as progress(position, feature, score), or None, got {progress!r}")
    return progress



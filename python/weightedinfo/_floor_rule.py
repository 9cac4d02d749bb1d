"""The floor rule's diagnosis: warnings before a call about the variables and columns
that the floor rule reads badly (fractions that floor to one state or to nearly one
state per sample, NaN taken as a state), and the engine's refusals explained after it
(NaN floored below every other value, fractional labels that floor to one class)."""
from __future__ import annotations

from typing import Optional, Sequence

import numpy as np
import scipy.sparse

from . import _engine
from ._caller import warn_at_caller
from ._inputs import Features


class FloorRuleWarning(UserWarning):
    """The floor rule met data it was not made for: a column of fractions that floors
    to one state, a column whose every value is its own state, or NaN taken as a
    state."""


def _nan_message(label: str) -> str:
    return (
        f"{label} holds NaN or infinite values, which the floor rule takes as one state below every other "
        f"(the floor -2147483648)"
    )


def _listed(labels: Sequence[str], most: int = 8) -> str:
    shown = ", ".join(labels[:most])
    return shown + (f" and {len(labels) - most} more" if len(labels) > most else "")


def _columns_named(name: str, labels: Sequence[str]) -> str:
    return f"{name}, column{'s' if len(labels) > 1 else ''} {_listed(labels)}"


def _whole_numbers(values: np.ndarray) -> bool:
    return bool(np.array_equal(np.floor(values), values))


def floor_rule_findings(column: np.ndarray) -> Optional[str]:
    """What the floor rule does wrong with one column, or None, from the states the
    engine's preparation finds in it: 'one state' for fractions that floor to one state,
    'every sample' for fractions whose floors give nearly every sample its own state
    (more than half of 20 or more samples), 'NaN' for NaN or infinite values taken as a
    state. A column the preparation refuses has no finding: the call itself refuses it
    (and names NaN when NaN caused the refusal)."""
    if column.dtype.kind != "f":
        return None
    try:
        num_states = _engine.state_count(column)
    except _engine.TooManyStatesError:
        return None
    if not np.isfinite(column).all():
        return "NaN"
    if _whole_numbers(column):
        return None
    if num_states == 1:
        return "one state"
    n = column.shape[0]
    if n >= 20 and num_states > n / 2:
        return "every sample"
    return None


_ADVICE = (
    "bin them first (weightedinfo.discretize(X), or WeightedFeatureSelector, which bins continuous "
    "columns itself), or pass integer states"
)


_SPARSE_ADVICE = (
    "bin them first (weightedinfo.discretize(X), which returns a sparse matrix of the same format, or "
    "WeightedFeatureSelector, which bins continuous columns itself; both keep the zeros implied, so "
    "memory stays in the stored entries), or pass integer states"
)


def warn_about_floors(findings: dict[str, str], sparse_input: bool = False) -> None:
    """One FloorRuleWarning for each kind of finding, naming the variables or columns
    (with the advice for a sparse matrix when they are its columns)."""
    advice = _SPARSE_ADVICE if sparse_input else _ADVICE
    if findings.get("one state"):
        warn_at_caller(
            f"{findings['one state']}: fractional values that floor to one state, so they carry no "
            f"information under the floor rule (the state of a value is its floor); {advice}",
            FloorRuleWarning,
        )
    if findings.get("every sample"):
        warn_at_caller(
            f"{findings['every sample']}: fractional values whose floors give nearly every sample a "
            f"state of its own, so every such column looks informative and the answer is noise; {advice}",
            FloorRuleWarning,
        )
    if findings.get("NaN"):
        warn_at_caller(
            f"{findings['NaN']}: NaN or infinite values, which the floor rule takes as one state "
            "below every other; fill them in, or refuse them, if they are missing values",
            FloorRuleWarning,
        )


# Rows looked at first, in a few runs of neighbouring rows spread over the column (runs
# read memory in order in either layout): a column whose sampled values are finite whole
# numbers is taken to be read well by the floor rule without reading the rest.
_SAMPLED_RUNS = 4
_ROWS_PER_RUN = 128


def _suspect_columns(block: np.ndarray) -> np.ndarray:
    """Offsets of the float columns of a block whose sampled rows hold a fraction, NaN
    or infinity."""
    if block.dtype.kind != "f":
        return np.zeros(0, dtype=np.intp)
    num_rows = block.shape[0]
    if num_rows <= _SAMPLED_RUNS * _ROWS_PER_RUN:
        sample = block
    else:
        starts = np.linspace(0, num_rows - _ROWS_PER_RUN, _SAMPLED_RUNS).astype(np.intp)
        sample = np.concatenate([block[start : start + _ROWS_PER_RUN] for start in starts])
    with np.errstate(invalid="ignore"):
        clean = np.isfinite(sample).all(axis=0) & (np.floor(sample) == sample).all(axis=0)
    return np.flatnonzero(~clean)


def _findings_of_variables(arrays: dict[str, np.ndarray]) -> dict[str, list[str]]:
    findings: dict[str, list[str]] = {}
    for name, array in arrays.items():
        finding = floor_rule_findings(array) if _suspect_columns(array.reshape(-1, 1)).size else None
        if finding:
            findings.setdefault(finding, []).append(name)
    return findings


def check_floors_of_variables(arrays: dict[str, np.ndarray]) -> None:
    """Warns about the variables (by name) that the floor rule reads badly."""
    findings = _findings_of_variables(arrays)
    warn_about_floors({finding: _listed(names) for finding, names in findings.items()})


def check_floors_of_class(labels: np.ndarray) -> None:
    """Warns about class labels y that the floor rule reads badly, except fractions that
    floor to one state: the engine refuses one class, and explain_refusal says why."""
    findings = _findings_of_variables({"y": labels})
    findings.pop("one state", None)
    warn_about_floors({finding: _listed(names) for finding, names in findings.items()})


def _sparse_floor_findings(columns) -> dict[int, str]:
    """floor_rule_findings of every column of a compressed-column matrix, by column,
    for the columns with a finding, read from the stored entries (a column with rows
    not stored holds zeros, whose floor is 0)."""
    data = columns.data
    if data.dtype.kind != "f" or data.size == 0:
        return {}
    num_samples, num_features = columns.shape
    stored = np.diff(columns.indptr)
    column_of = np.repeat(np.arange(num_features), stored)
    finite = np.isfinite(data)
    with np.errstate(invalid="ignore"):
        floors = np.floor(np.where(finite, data, 0.0))
    odd = ~finite | (floors != data)
    suspects = np.flatnonzero(np.bincount(column_of[odd], minlength=num_features))
    if suspects.size == 0:
        return {}
    starts = columns.indptr[suspects]
    with_zeros = stored[suspects] < num_samples
    lowest = np.minimum.reduceat(floors, starts)
    highest = np.maximum.reduceat(floors, starts)
    lowest = np.where(with_zeros, np.minimum(lowest, 0.0), lowest)
    highest = np.where(with_zeros, np.maximum(highest, 0.0), highest)
    all_finite = np.bincount(column_of[~finite], minlength=num_features)[suspects] == 0
    findings = {}
    for offset, j in enumerate(suspects):
        if all_finite[offset] and lowest[offset] == highest[offset]:
            findings[int(j)] = "one state"
        elif not all_finite[offset] or (num_samples >= 20 and highest[offset] - lowest[offset] + 1 > num_samples / 2):
            finding = floor_rule_findings(columns[:, j].toarray().ravel())
            if finding:
                findings[int(j)] = finding
    return findings


def column_findings(block: np.ndarray, first: int = 0) -> dict[int, str]:
    """The findings of floor_rule_findings for the columns of a block of whole columns,
    by the column's index in X (the block's first column being column first): what a
    worker of a cluster that holds the block reports (a compressed-column block's read
    from its stored entries)."""
    if scipy.sparse.issparse(block):
        return {first + j: finding for j, finding in _sparse_floor_findings(block).items()}
    findings = {}
    for offset in _suspect_columns(block):
        finding = floor_rule_findings(np.ascontiguousarray(block[:, offset]))
        if finding:
            findings[first + int(offset)] = finding
    return findings


def check_floors_of_features(features: Features, name: str = "X") -> None:
    """Warns about the columns (by index and name) that the floor rule reads badly (a
    sparse matrix's from its stored entries)."""
    if features.sparse is not None:
        warn_about_columns(_sparse_floor_findings(features.sparse), features.column_shown, name, sparse_input=True)
        return
    findings: dict[int, str] = {}
    for begin, _, block in features.blocks():
        findings.update(column_findings(block, begin))
    warn_about_columns(findings, features.column_shown, name)


def warn_about_columns(
    findings: dict[int, str], shown: Callable[[int], str] = str, name: str = "X", sparse_input: bool = False
) -> None:
    """One FloorRuleWarning for each kind of finding of column_findings, naming the
    columns (shown(j) for column j) in column order (with the advice for a sparse
    matrix when they are its columns)."""
    by_kind: dict[str, list[str]] = {}
    for j in sorted(findings):
        by_kind.setdefault(findings[j], []).append(shown(j))
    warn_about_floors({finding: _columns_named(name, labels) for finding, labels in by_kind.items()}, sparse_input)


_ONE_CLASS_HINT = (
    "; y's values are fractions that floor to one state (a value's floor is its state): give the labels as "
    "integers or strings, or use WeightedFeatureSelector, which takes labels of any type"
)


def explain_refusal(error: _engine.ArgumentError, values: Optional[np.ndarray], label: str) -> Exception:
    """The engine's refusal of an argument whose values (as the engine read them) are
    ``values``, named ``label`` in messages, saying what the floor rule did to them: one
    class of fractional labels, or a span of too many states from NaN floored below
    every other value. The same exception type with the same attributes and a longer
    message; the error itself when the floor rule does not explain it."""
    if values is None or values.dtype.kind != "f":
        return error
    if isinstance(error, _engine.OneClassError):
        finite = values[np.isfinite(values)]
        if finite.size and not _whole_numbers(finite):
            return _renamed(error, f"{error}{_ONE_CLASS_HINT}")
    if isinstance(error, _engine.TooManyStatesError) and not np.isfinite(values).all():
        return _renamed(error, f"{_nan_message(label)}: {error}")
    return error


def _renamed(error: Exception, message: str) -> Exception:
    renamed = type(error)(message)
    renamed.__dict__.update(error.__dict__)
    return renamed

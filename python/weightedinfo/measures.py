"""Weighted information measures and weighted distributions of discrete variables."""
from __future__ import annotations

from typing import Any, NamedTuple, Optional

import numpy as np
from numpy.typing import ArrayLike

from . import _engine
from ._floor_rule import check_floors_of_variables, explain_refusal
from ._inputs import same_length, variable, weight_vector

_KINDS = dict(_engine.MEASURE_KINDS)

_DISCRETISATION = """Every numeric variable is discretised by the floor rule: each value's floor
    minus the smallest floor of that variable, so 2.0, 2.5 and 2.9 are one state.
    Booleans, integers, float32 and float64 are read in place, in any memory layout.
    Strings and other objects are numbered in sorted order, a pandas Categorical by
    its categories' order (a missing one is NaN). NaN and infinite values all floor
    to the smallest 32-bit integer and so form one state below every other; next to
    any value of -1 or more, that state lies too far from the others and the call
    raises ValueError ("Too many states"), its message naming NaN. Fractions that
    floor to one state, or to nearly one state per sample, and NaN taken as a state
    draw a FloorRuleWarning: bin continuous data first (:func:`discretize`). A
    numpy masked array with masked values raises TypeError (masks are not read)."""


_WEIGHTS = """weights : array-like of shape (n_samples,), optional
        One weight per sample, used as given; every weight 1 when omitted."""

_RAISES = """Raises
    ------
    ValueError
        When a variable is not one-dimensional or empty, the lengths differ, or a
        variable spans too many states.
    TypeError
        When an argument holds values that are neither numbers nor categories."""

_MEMORY_ERROR = """MemoryError
        When the tables cannot fit in the memory this process can still get (the
        machine's available memory and free swap, within the process's limits and
        its control group's, less a quarter kept free); nothing is allocated, and
        the next call answers."""

_SHARED_SECTIONS = {
    "%(discretisation)s": _DISCRETISATION,
    "%(weights)s": _WEIGHTS,
    "%(raises)s": _RAISES,
    "%(memory_error)s": _MEMORY_ERROR,
}


def _documented(function):
    for placeholder, text in _SHARED_SECTIONS.items():
        function.__doc__ = function.__doc__.replace(placeholder, text)
    return function


def _variables(named: dict[str, Any], weights: Any) -> tuple[dict[str, np.ndarray], np.ndarray]:
    """The variables and the weights checked, with the floor-rule warnings."""
    arrays = {name: variable(values, name) for name, values in named.items()}
    num_samples = same_length(arrays)
    weight_array = weight_vector(weights, num_samples)
    check_floors_of_variables(arrays)
    return arrays, weight_array


def _run(step, arrays: dict[str, np.ndarray]):
    """Runs an engine call, its refusal of a variable explained by the floor rule."""
    try:
        return step()
    except _engine.ArgumentError as error:
        explained = explain_refusal(error, arrays.get(error.argument), error.argument)
        if explained is error:
            raise
        raise explained from None


def _measure(kind: str, named: dict[str, Any], weights: Any) -> float:
    arrays, weight_array = _variables(named, weights)
    return _run(lambda: _engine.measure(_KINDS[kind], list(arrays.values()), list(arrays.keys()), weight_array),
                arrays)


@_documented
def entropy(x: ArrayLike, weights: Optional[ArrayLike] = None) -> float:
    """Weighted entropy H_w(X), in bits.

    Parameters
    ----------
    x : array-like of shape (n_samples,)
        The variable, one value per sample.
    weights : array-like of shape (n_samples,), optional
        One weight per sample, used as given (not normalised, any sign). Every
        weight is 1 when omitted.

    Returns
    -------
    float
        The weighted entropy in bits: each state's term -p log2(p) multiplied by
        the mean weight of its samples.

    Raises
    ------
    ValueError
        When x is not one-dimensional or empty, the weights do not hold one value
        per sample, or a variable spans too many states.
    TypeError
        When an argument holds values that are neither numbers nor categories.

    Notes
    -----
    %(discretisation)s

    Examples
    --------
    >>> entropy([0, 0, 0, 1], weights=[1, 1, 1, 5])
    2.811278124459133
    """
    return _measure("entropy", {"x": x}, weights)


@_documented
def joint_entropy(x: ArrayLike, y: ArrayLike, weights: Optional[ArrayLike] = None) -> float:
    """Weighted joint entropy H_w(X,Y), in bits.

    Parameters
    ----------
    x, y : array-like of shape (n_samples,)
        The two variables, one value per sample each.
    %(weights)s

    Returns
    -------
    float
        The weighted entropy of the pair of states in bits.

    %(raises)s

    Notes
    -----
    %(discretisation)s

    Examples
    --------
    >>> joint_entropy([0, 0, 0, 1], [0, 1, 0, 1], weights=[1, 1, 1, 5])
    3.5
    """
    return _measure("joint_entropy", {"x": x, "y": y}, weights)


@_documented
def conditional_entropy(x: ArrayLike, given: ArrayLike, weights: Optional[ArrayLike] = None) -> float:
    """Weighted conditional entropy H_w(X|given), in bits.

    Parameters
    ----------
    x : array-like of shape (n_samples,)
        The variable whose remaining uncertainty is measured.
    given : array-like of shape (n_samples,)
        The condition.
    %(weights)s

    Returns
    -------
    float
        The weighted conditional entropy in bits.

    %(raises)s

    Notes
    -----
    %(discretisation)s

    Examples
    --------
    >>> conditional_entropy([0, 0, 0, 1], [0, 1, 0, 1], weights=[1, 1, 1, 5])
    1.5
    """
    return _measure("conditional_entropy", {"x": x, "given": given}, weights)


@_documented
def mutual_information(x: ArrayLike, y: ArrayLike, weights: Optional[ArrayLike] = None) -> float:
    """Weighted mutual information I_w(X;Y), in bits.

    Parameters
    ----------
    x, y : array-like of shape (n_samples,)
        The two variables.
    %(weights)s

    Returns
    -------
    float
        The weighted mutual information in bits. It is not clamped: negative
        weights can make it negative.

    %(raises)s

    Notes
    -----
    %(discretisation)s

    Examples
    --------
    >>> mutual_information([0, 0, 0, 1], [0, 1, 0, 1], weights=[1, 1, 1, 5])
    1.311278124459133
    """
    return _measure("mutual_information", {"x": x, "y": y}, weights)


@_documented
def conditional_mutual_information(
    x: ArrayLike, y: ArrayLike, given: ArrayLike, weights: Optional[ArrayLike] = None
) -> float:
    """Weighted conditional mutual information I_w(X;Y|given), in bits.

    Parameters
    ----------
    x, y : array-like of shape (n_samples,)
        The two variables.
    given : array-like of shape (n_samples,)
        The condition.
    %(weights)s

    Returns
    -------
    float
        H_w(X|given) - H_w(X|Y,given) in bits, not clamped.

    %(raises)s

    Notes
    -----
    %(discretisation)s

    Examples
    --------
    >>> conditional_mutual_information([0, 0, 0, 1], [0, 1, 0, 1], [1, 1, 0, 0], weights=[1, 1, 1, 5])
    1.5
    """
    return _measure("conditional_mutual_information", {"x": x, "y": y, "given": given}, weights)


class Distribution(NamedTuple):
    """The weighted distribution of one variable, one entry per state.

    State i is the i-th state of the discretised variable (floor minus the smallest
    floor), absent states included.

    Attributes
    ----------
    probabilities : ndarray of shape (num_states,)
        The share of the samples in each state (count / n_samples).
    mean_weights : ndarray of shape (num_states,)
        The mean weight of each state's samples; NaN for an absent state.
    num_states : int
        The number of states from the smallest to the largest, absent ones included.
    """

    probabilities: np.ndarray
    mean_weights: np.ndarray
    num_states: int


class JointDistribution(NamedTuple):
    """The weighted joint distribution of two variables, then each one's own.

    The pair of states (x, y) sits at entry y * num_first_states + x of the joint
    vectors, the first variable's state varying fastest. The mean weight of an empty
    cell or an absent state is 0 here.

    Attributes
    ----------
    joint_probabilities, joint_mean_weights : ndarray of shape (num_joint_states,)
        Share of the samples and mean weight of each pair of states.
    num_joint_states : int
        num_first_states * num_second_states.
    first_probabilities, first_mean_weights : ndarray of shape (num_first_states,)
        The distribution of the first variable.
    num_first_states : int
        States of the first variable, absent ones included.
    second_probabilities, second_mean_weights : ndarray of shape (num_second_states,)
        The distribution of the second variable.
    num_second_states : int
        States of the second variable, absent ones included.
    """

    joint_probabilities: np.ndarray
    joint_mean_weights: np.ndarray
    num_joint_states: int
    first_probabilities: np.ndarray
    first_mean_weights: np.ndarray
    num_first_states: int
    second_probabilities: np.ndarray
    second_mean_weights: np.ndarray
    num_second_states: int


@_documented
def distribution(x: ArrayLike, weights: Optional[ArrayLike] = None) -> Distribution:
    """Weighted distribution of one variable over all its states.

    Parameters
    ----------
    x : array-like of shape (n_samples,)
        The variable.
    %(weights)s

    Returns
    -------
    Distribution
        ``(probabilities, mean_weights, num_states)``, one entry per state from the
        smallest to the largest; an absent state has probability 0 and mean weight
        NaN.

    Raises
    ------
    ValueError
        When x is not one-dimensional or empty, the weights do not hold one value
        per sample, or x spans too many states.
    TypeError
        When an argument holds values that are neither numbers nor categories.
    %(memory_error)s

    Notes
    -----
    %(discretisation)s

    The tables span every state between the smallest and the largest, so values far
    apart cost memory for every state between them.

    Examples
    --------
    >>> p, w, n = distribution([2, 2, 5, 7], weights=[1, 3, 1, 1])
    >>> p.tolist(), w.tolist(), n
    ([0.5, 0.0, 0.0, 0.25, 0.0, 0.25], [2.0, nan, nan, 1.0, nan, 1.0], 6)
    """
    arrays, weight_array = _variables({"x": x}, weights)
    return Distribution(*_run(lambda: _engine.distribution(arrays["x"], weight_array), arrays))


@_documented
def joint_distribution(x: ArrayLike, y: ArrayLike, weights: Optional[ArrayLike] = None) -> JointDistribution:
    """Weighted joint distribution of two variables, and the distribution of each.

    Parameters
    ----------
    x, y : array-like of shape (n_samples,)
        The first and the second variable.
    %(weights)s

    Returns
    -------
    JointDistribution
        Nine fields: joint probabilities, joint mean weights, number of joint
        states, then the same three for x and for y. Unlike :func:`distribution`,
        an empty cell or absent state has mean weight 0 here, not NaN.

    Raises
    ------
    ValueError
        When a variable is not one-dimensional or empty, the lengths differ, a
        variable spans too many states, or the joint table would exceed
        2,147,483,647 cells.
    TypeError
        When an argument holds values that are neither numbers nor categories.
    %(memory_error)s

    Notes
    -----
    %(discretisation)s

    Examples
    --------
    >>> d = joint_distribution([0, 1, 1], [0, 0, 1], weights=[1, 2, 4])
    >>> d.joint_mean_weights.tolist(), d.num_joint_states
    ([1.0, 2.0, 0.0, 4.0], 4)
    """
    arrays, weight_array = _variables({"x": x, "y": y}, weights)
    return JointDistribution(
        *_run(lambda: _engine.joint_distribution(arrays["x"], arrays["y"], weight_array), arrays)
    )

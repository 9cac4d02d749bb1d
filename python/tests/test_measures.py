"""The measures and distributions: known answers, every input form reading the same
bits, the order-keeping relabelling that changes no bit, and the refusals."""
from __future__ import annotations

import numpy as np
import pandas as pd
import pytest

import weightedinfo as wi
from conftest import bits

W = [1, 1, 1, 5]
X = [0, 0, 0, 1]
Y = [0, 1, 0, 1]
Z = [1, 1, 0, 0]


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda: wi.entropy(X, W), 2.811278124459133),
        (lambda: wi.joint_entropy(X, Y, W), 3.5),
        (lambda: wi.conditional_entropy(X, Y, W), 1.5),
        (lambda: wi.mutual_information(X, Y, W), 1.311278124459133),
        (lambda: wi.conditional_mutual_information(X, Y, Z, W), 1.5),
        (lambda: wi.entropy([0, 1, 2, 3]), 2.0),
        (lambda: wi.mutual_information([0, 1, 0, 1], [5, 6, 5, 6]), 1.0),
    ],
    ids=["entropy", "joint", "conditional", "mutual", "conditional mutual", "unweighted entropy", "unweighted mutual"],
)
def test_known_answers(call, expected):
    assert call() == expected


def test_distribution_lays_out_every_state_from_the_smallest():
    p, w, n = wi.distribution([2, 2, 5, 7], weights=[1, 3, 1, 1])
    assert n == 6
    assert p.tolist() == [0.5, 0.0, 0.0, 0.25, 0.0, 0.25]
    assert np.isnan(w).tolist() == [False, True, True, False, True, False]
    assert w[~np.isnan(w)].tolist() == [2.0, 1.0, 1.0]


def test_joint_distribution_follows_the_mex_outputs():
    d = wi.joint_distribution([0, 1, 1], [0, 0, 1], weights=[1, 2, 4])
    third = 1 / 3
    assert d.joint_probabilities.tolist() == [third, third, 0.0, third]
    assert d.joint_mean_weights.tolist() == [1.0, 2.0, 0.0, 4.0]
    assert (d.num_joint_states, d.num_first_states, d.num_second_states) == (4, 2, 2)
    assert d.first_probabilities.tolist() == [third, 2 * third]
    assert d.first_mean_weights.tolist() == [1.0, 3.0]
    assert d.second_probabilities.tolist() == [2 * third, third]
    assert d.second_mean_weights.tolist() == [1.5, 4.0]


def _seeded(n=3000):
    rng = np.random.default_rng(5)
    return rng.integers(0, 6, (n, 3)).astype(np.float64), rng.uniform(0.2, 3.0, n)


def _all_measures(x, y, z, weights):
    return [
        wi.entropy(x, weights),
        wi.joint_entropy(x, y, weights),
        wi.conditional_entropy(x, y, weights),
        wi.mutual_information(x, y, weights),
        wi.conditional_mutual_information(x, y, z, weights),
    ]


@pytest.mark.parametrize(
    "convert",
    [
        lambda c: c.astype(np.int64),
        lambda c: c.astype(np.uint8),
        lambda c: c.astype(np.int16),
        lambda c: c.astype(np.float32),
        lambda c: c.astype(np.float16),
        lambda c: c.astype(">f8"),
        lambda c: pd.Series(c),
        lambda c: np.asfortranarray(np.column_stack([c, c])).T[0],
        lambda c: np.column_stack([c, c, c])[:, 1],
        lambda c: c[::-1].copy()[::-1],
        lambda c: c.tolist(),
        lambda c: c.astype(object),
        lambda c: c + 0.75,
    ],
    ids=["int64", "uint8", "int16", "float32", "float16", "big-endian", "Series", "row of F-order", "C-order column",
         "negative stride", "list", "object", "fractions floor alike"],
)
def test_every_input_form_gives_the_same_bits(convert):
    data, weights = _seeded()
    reference = _all_measures(data[:, 0], data[:, 1], data[:, 2], weights)
    converted = _all_measures(*(convert(data[:, j]) for j in range(3)), weights)
    assert bits(converted) == bits(reference)


def test_weights_default_to_ones_and_accept_other_numeric_types():
    data, _ = _seeded()
    x, y = data[:, 0], data[:, 1]
    ones = np.ones(len(x))
    assert bits(wi.mutual_information(x, y)) == bits(wi.mutual_information(x, y, ones))
    assert bits(wi.mutual_information(x, y, ones.astype(np.int32))) == bits(wi.mutual_information(x, y, ones))


@pytest.mark.parametrize(
    "spread",
    [
        lambda c: c * 2.0**20,
        lambda c: np.where(c == 0, -(2.0**30), c),
        lambda c: np.where(c == 0, np.nan, c - 10.0),
        lambda c: c.astype(np.int64) + 2**31,
        lambda c: c.astype(np.int64) * 2**40 - 2**50,
        lambda c: c.astype(np.uint64) + 2**63,
    ],
    ids=[
        "states 2^20 apart",
        "one state far below",
        "NaN below negative values",
        "int64 above the 32-bit labels",
        "int64 on both sides of them",
        "uint64 near its top",
    ],
)
@pytest.mark.filterwarnings("ignore::weightedinfo.FloorRuleWarning")
def test_relabelling_that_keeps_the_order_changes_no_bit(spread):
    data, weights = _seeded()
    # States in the same order after spreading: their answers are the same bits.
    reference = _all_measures(data[:, 0], data[:, 1], data[:, 2], weights)
    order_kept = [spread(data[:, j]) for j in range(3)]
    assert bits(_all_measures(*order_kept, weights)) == bits(reference)


@pytest.mark.filterwarnings("ignore::weightedinfo.FloorRuleWarning")
def test_nan_and_infinite_values_form_one_state():
    x = [np.nan, np.inf, -np.inf, np.nan]
    assert wi.entropy(x) == 0.0
    assert wi.distribution(x).num_states == 1


def test_a_masked_array_without_masked_values_reads_as_its_data():
    x = np.ma.masked_array([0, 1, 1, 3], mask=False)
    w = np.ma.masked_array([1.0, 2.0, 1.0, 5.0])
    assert wi.entropy(x, weights=w) == wi.entropy([0, 1, 1, 3], weights=[1.0, 2.0, 1.0, 5.0])


@pytest.mark.parametrize(
    "call, error, fragment",
    [
        (lambda: wi.entropy([[0, 1], [1, 0]]), ValueError, "x must be one-dimensional"),
        (lambda: wi.entropy(5), ValueError, "x must be one-dimensional"),
        (lambda: wi.entropy([]), ValueError, "x is empty"),
        (lambda: wi.mutual_information([0, 1], []), ValueError, "y is empty"),
        (lambda: wi.joint_entropy([0, 1, 2], [0, 1]), ValueError, "x has 3, y has 2"),
        (lambda: wi.conditional_entropy([0, 1], [0, 1], [1, 1, 1]), ValueError, "weights must hold one weight per sample (2), got 3"),
        (lambda: wi.conditional_entropy([0, 1], given=[[0, 1]]), ValueError, "given must be one-dimensional"),
        (lambda: wi.entropy([0, 1], [[1, 1]]), ValueError, "weights must be one-dimensional"),
        (lambda: wi.conditional_mutual_information([0, 1], [0, 1], [0, 1, 1]), ValueError, "given has 3"),
        (lambda: wi.entropy(np.array(["a", 2], dtype=object)), TypeError, "x mixes values that cannot be put in"),
        (lambda: wi.entropy([1 + 2j]), TypeError, "got dtype complex128"),
        (lambda: wi.entropy(np.array([0, {}], dtype=object)), TypeError, "x holds values that are neither numbers"),
        (lambda: wi.entropy([0, 1], ["a", "b"]), TypeError, "weights must hold"),
        (lambda: wi.mutual_information([0, 1, np.nan], [0, 1, 2]), ValueError, "x: Too many states"),
        (lambda: wi.mutual_information([0, 1, 2], [0, None, 2]), ValueError, "y holds NaN or infinite values"),
        (lambda: wi.entropy([1 + 2j]), ValueError, "Complex data not supported"),
        (lambda: wi.distribution([0, 2.0**40]), ValueError, "x: Too many states"),
        (lambda: wi.joint_distribution(np.arange(70000.0), np.arange(70000.0)), ValueError,
         "Too many states: a joint table of 70000 by 70000 states exceeds 2147483647 cells"),
        (lambda: wi.entropy([[0, 1], [1]]), ValueError, "x cannot be read as an array: its rows differ in length"),
        (lambda: wi.mutual_information([0, 1, 2], np.ma.masked_equal([0, 5, 2], 5)), TypeError,
         "y is a masked array with 1 masked values, and masks are not read"),
        (lambda: wi.entropy([0, 1, 1], weights=np.ma.masked_less([1.0, -1.0, 1.0], 0)), TypeError,
         "weights is a masked array with 1 masked values"),
    ],
    ids=["2-D", "scalar", "empty", "empty y", "lengths", "weights length", "2-D given", "2-D weights", "given length",
         "mixed strings and numbers", "complex", "objects", "string weights", "NaN next to 0", "None next to 0",
         "complex as a value error", "span beyond the data model", "joint table", "ragged", "masked values",
         "masked weights"],
)
def test_bad_input_raises_naming_the_argument(call, error, fragment):
    with pytest.raises(error) as raised:
        call()
    assert fragment in str(raised.value)

"""Selection in blocks of features, driven in process: the protocol a cluster client
follows, and its answer bit for bit that of _engine.select for every criterion.

The protocol, position by position (blocks in feature order):
  1. every block offers its best unpicked candidate:   block.best() -> (score, feature)
  2. the candidates are reduced under the one tie rule: _engine.reduce_best(candidates)
  3. the position is decided:  _engine.decide_position(criterion, position, score, feature)
     -> (index, score, pick, ends, later_index): what select writes at the position, the
     feature whose labels the later positions condition on (-1: none), and whether the
     selection ends (every later position then holds later_index and score 0)
  4. unless it ends, the pick's labels come from the block that holds it,
     block.labels(pick) -> (labels, num_states), and go to every block:
     block.add_pick(labels, num_states, pick).
Between two calls a block may fold ahead (block.fold_ahead() -> terms worked out,
0 once none is left before the next pick), which changes none of its answers.
"""
from __future__ import annotations

import pickle

import numpy as np
import pytest

from conftest import bits
from weightedinfo import _engine

CRITERIA = dict(_engine.CRITERIA)


def drive(X, y, weights, criterion, k, bounds, n_workers=1, folded=None):
    """_engine.select's answer (indices, scores, picked) through blocks of the columns
    [bounds[i], bounds[i + 1]); given a list folded, every block folds ahead until
    none is left after each position's bests, the terms of each call appended there."""
    code = CRITERIA[criterion]
    blocks = [
        (begin, end, _engine.SelectionBlock(X[:, begin:end], begin, y, weights, code, k, n_workers))
        for begin, end in zip(bounds[:-1], bounds[1:])
    ]
    indices = np.zeros(k, dtype=np.int32)
    scores = np.zeros(k)
    picked = np.zeros(k, dtype=bool)
    for position in range(k):
        score, feature = _engine.reduce_best([block.best() for _, _, block in blocks])
        if folded is not None:
            for _, _, block in blocks:
                folded.append(block.fold_ahead())
                while folded[-1]:
                    folded.append(block.fold_ahead())
        index, written, pick, ends, later_index, holds_pick = _engine.decide_position(code, position, score, feature)
        indices[position] = index
        scores[position] = written
        picked[position] = holds_pick
        if ends:
            indices[position + 1 :] = later_index
            break
        owner = next(block for begin, end, block in blocks if begin <= pick < end)
        labels, num_states = owner.labels(pick)
        for _, _, block in blocks:
            block.add_pick(labels, num_states, pick)
    return indices, scores, picked


def problem(seed, n=300, m=13, weight_kind="random"):
    rng = np.random.default_rng(seed)
    X = rng.integers(0, 5, (n, m)).astype(np.float64)
    X[:, 4] = rng.integers(0, 300, n)  # a wide feature: 32-bit labels
    y = (X[:, 2] + X[:, 7] + rng.integers(0, 2, n)) % 3
    weights = rng.uniform(0.1, 3.0, n)
    if weight_kind == "nan":
        weights[rng.integers(0, n)] = np.nan
    return X, y, weights


@pytest.mark.parametrize("criterion", list(CRITERIA))
@pytest.mark.parametrize("weight_kind", ["random", "nan"])
@pytest.mark.parametrize(
    "k, bounds, n_workers",
    [(1, [0, 13], 1), (4, [0, 13], 3), (5, [0, 6, 7, 13], 1), (13, [0, 1, 5, 12, 13], 1), (13, [0, 9, 13], 4)],
)
def test_blocks_answer_as_select(criterion, weight_kind, k, bounds, n_workers):
    X, y, weights = problem(11, weight_kind=weight_kind)
    expected = _engine.select(X, y, k, CRITERIA[criterion], weights, 1)
    actual = drive(X, y, weights, criterion, k, bounds, n_workers)
    assert actual[0].tolist() == expected[0].tolist()
    assert bits(actual[1]) == bits(expected[1])
    assert actual[2].tolist() == expected[2].tolist()


@pytest.mark.parametrize("criterion", list(CRITERIA))
@pytest.mark.parametrize("k, bounds, n_workers", [(6, [0, 13], 1), (9, [0, 6, 7, 13], 3)])
def test_folding_ahead_leaves_the_answer(criterion, k, bounds, n_workers):
    X, y, weights = problem(12)
    expected = _engine.select(X, y, k, CRITERIA[criterion], weights, 1)
    folded = []
    actual = drive(X, y, weights, criterion, k, bounds, n_workers, folded)
    assert actual[0].tolist() == expected[0].tolist()
    assert bits(actual[1]) == bits(expected[1])
    assert actual[2].tolist() == expected[2].tolist()
    # Only CMIM's search is lazy: its blocks have terms to fold ahead, the others none.
    assert (sum(folded) > 0) == (criterion == "cmim")


@pytest.mark.parametrize("criterion", list(CRITERIA))
def test_blocks_with_positions_without_a_pick(criterion):
    # Feature 0 copies the class: CMIM finds no second pick, CondMI stops, JMI and DISR
    # go on with feature 0 once no candidate scores above 0.
    X = np.array([[0, 1, 0], [1, 1, 1], [0, 0, 1], [1, 0, 0], [0, 1, 1], [1, 1, 0]], dtype=np.float64)
    y = np.array([0, 1, 0, 1, 0, 1], dtype=np.float64)
    for weights in (np.ones(6), np.array([1.0, 2.0, np.nan, 1.0, 1.0, 1.0])):
        expected = _engine.select(X, y, 3, CRITERIA[criterion], weights, 1)
        for bounds in ([0, 3], [0, 1, 2, 3]):
            actual = drive(X, y, weights, criterion, 3, bounds, n_workers=2)
            assert actual[0].tolist() == expected[0].tolist()
            assert bits(actual[1]) == bits(expected[1])
            assert actual[2].tolist() == expected[2].tolist()


def test_reduce_best_keeps_the_first_of_equal_scores_and_passes_nan_over():
    assert _engine.reduce_best([(0.5, 3), (0.7, 8), (0.7, 9)]) == (0.7, 8)
    assert _engine.reduce_best([(np.nan, 1), (0.1, 4), (0.0, -1)]) == (0.1, 4)
    score, feature = _engine.reduce_best([(0.0, -1), (np.nan, 2)])
    assert feature == -1 and score == -np.inf


def test_block_refusals():
    X, y, weights = problem(3)
    block = _engine.SelectionBlock(X[:, 5:9], 5, y, weights, CRITERIA["jmi"], 3, 1)
    with pytest.raises(ValueError, match="not one of this block's"):
        block.labels(4)
    labels, num_states = block.labels(5)
    with pytest.raises(ValueError, match="below num_states"):
        block.add_pick(labels, 1, 5)
    with pytest.raises(ValueError, match="one label per sample"):
        block.add_pick(labels[:-1], num_states, 5)
    with pytest.raises(ValueError, match="X, column 7: Too many states"):
        bad = X[:, 5:9].copy()
        bad[0, 2] = np.nan
        _engine.SelectionBlock(bad, 5, y, weights, CRITERIA["jmi"], 3, 1)
    with pytest.raises(ValueError, match="y holds one class only"):
        _engine.SelectionBlock(X, 0, np.zeros(len(y)), weights, CRITERIA["jmi"], 3, 1)


def test_picks_that_came_through_pickle_are_taken():
    # A cluster sends the pick's labels between processes: their dtype arrives equal,
    # but as another object than numpy's own.
    X, y, weights = problem(5)
    expected = _engine.select(X, y, 3, CRITERIA["jmi"], weights, 1)
    blocks = [_engine.SelectionBlock(X[:, :4], 0, y, weights, CRITERIA["jmi"], 3, 1),
              _engine.SelectionBlock(X[:, 4:], 4, y, weights, CRITERIA["jmi"], 3, 1)]
    indices = []
    for position in range(3):
        score, feature = _engine.reduce_best([block.best() for block in blocks])
        index, written, pick, ends, _, _ = _engine.decide_position(CRITERIA["jmi"], position, score, feature)
        indices.append(index)
        labels, num_states = blocks[0 if pick < 4 else 1].labels(pick)
        sent = pickle.loads(pickle.dumps(labels))
        assert sent.dtype is not labels.dtype
        for block in blocks:
            block.add_pick(sent, num_states, pick)
    assert indices == expected[0].tolist()

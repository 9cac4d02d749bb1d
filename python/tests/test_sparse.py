"""Sparse input end to end: every scipy.sparse format and kind reaches the engine as
sparse columns (no dense block of the matrix is read), and select, the scores, the
selector and discretize answer the bits of the same data given dense."""
from __future__ import annotations

import numpy as np
import pytest
from scipy import sparse

import weightedinfo as wi
from conftest import bits

FORMS = {
    "csr_matrix": sparse.csr_matrix,
    "csc_matrix": sparse.csc_matrix,
    "coo_matrix": sparse.coo_matrix,
    "csr_array": sparse.csr_array,
    "csc_array": sparse.csc_array,
    "coo_array": sparse.coo_array,
}

CRITERIA = ["cmim", "jmi", "disr", "condmi", "mim", "mrmr", "jmim", "njmim"]


def _text_like(seed: int, n: int = 300, m: int = 50):
    """Counts of every density from none to all, some below zero, as floats; a class
    that depends on columns 3 and 4; random weights."""
    rng = np.random.default_rng(seed)
    density = np.resize([0.0, 0.01, 0.05, 0.15, 0.3, 0.6, 1.0], m)
    dense = rng.integers(1, 5, (n, m)) * (rng.random((n, m)) < density)
    dense[:, 1::4] -= 2 * (dense[:, 1::4] > 2)
    y = ((dense[:, 3] > 0).astype(int) + (dense[:, 4] > 1) + (rng.random(n) < 0.2)) % 3
    return dense.astype(np.float64), y, rng.uniform(0.2, 2.0, n)


@pytest.fixture
def no_dense_blocks(monkeypatch):
    """Fails any reading of a sparse input a dense block of columns at a time."""
    from weightedinfo import _inputs

    read_block = _inputs.Features.block

    def refuse(features, begin, end):
        if features.sparse is not None:
            raise AssertionError(f"a dense block of columns {begin}..{end} was read")
        return read_block(features, begin, end)

    monkeypatch.setattr(_inputs.Features, "block", refuse)


@pytest.mark.parametrize("form", FORMS)
def test_every_form_selects_and_scores_the_bits_of_its_dense_form(form, no_dense_blocks):
    dense, y, w = _text_like(1)
    matrix = FORMS[form](dense)
    given = dense[:, 5]
    for weights in (None, w):
        for criterion in CRITERIA:
            ours = wi.select(matrix, y, 7, criterion, weights=weights, n_jobs=3)
            expected = wi.select(dense, y, 7, criterion, weights=weights)
            assert ours.indices.tolist() == expected.indices.tolist(), criterion
            assert bits(ours.scores) == bits(expected.scores), criterion
        assert bits(wi.mutual_information_scores(matrix, y, weights)) == bits(
            wi.mutual_information_scores(dense, y, weights)
        )
        assert bits(wi.conditional_mutual_information_scores(matrix, y, given, weights=weights)) == bits(
            wi.conditional_mutual_information_scores(dense, y, given, weights=weights)
        )


@pytest.mark.parametrize("form", FORMS)
def test_discretize_keeps_the_form_and_the_selection_of_the_dense_states(form, no_dense_blocks):
    dense, y, w = _text_like(2)
    values = dense * np.random.default_rng(3).uniform(0.1, 1.0, dense.shape)  # tf-idf-like
    matrix = FORMS[form](values)
    for strategy in ("quantile", "uniform", "auto"):
        states = wi.discretize(matrix, n_bins=4, strategy=strategy)
        assert type(states) is type(matrix.asformat(matrix.format))
        dense_states = wi.discretize(values, n_bins=4, strategy=strategy)
        for criterion in ("jmi", "cmim", "mrmr"):
            ours = wi.select(states, y, 6, criterion, weights=w)
            expected = wi.select(dense_states, y, 6, criterion, weights=w)
            assert ours.indices.tolist() == expected.indices.tolist(), (strategy, criterion)
            assert bits(ours.scores) == bits(expected.scores), (strategy, criterion)


@pytest.mark.parametrize("form", ["csr_matrix", "csc_array"])
def test_the_selector_fits_sparse_input_as_its_dense_form(form, no_dense_blocks):
    dense, y, w = _text_like(4)
    values = dense * np.random.default_rng(5).uniform(0.1, 1.0, dense.shape)
    ours = wi.WeightedFeatureSelector(8).fit(FORMS[form](values), y, sample_weight=w)
    expected = wi.WeightedFeatureSelector(8).fit(values, y, sample_weight=w)
    assert ours.selected_features_.tolist() == expected.selected_features_.tolist()
    assert bits(ours.selection_scores_) == bits(expected.selection_scores_)
    assert bits(ours.scores_) == bits(expected.scores_)
    for mine, theirs in zip(ours.bin_edges_, expected.bin_edges_):
        assert (mine is None and theirs is None) or bits(mine) == bits(theirs)


def test_stored_zeros_duplicates_and_unsorted_rows_are_read_as_their_sums_and_left_as_given():
    dense, y, _ = _text_like(6, n=120, m=12)
    coo = sparse.coo_matrix(dense)
    # Every entry split in two halves, a stored zero in each column, rows reversed.
    rows = np.concatenate([coo.row, coo.row, np.zeros(12, dtype=coo.row.dtype)])[::-1]
    cols = np.concatenate([coo.col, coo.col, np.arange(12, dtype=coo.col.dtype)])[::-1]
    data = np.concatenate([coo.data / 2, coo.data / 2, np.zeros(12)])[::-1]
    messy = sparse.coo_matrix((data, (rows, cols)), shape=dense.shape)
    unsorted = sparse.csc_matrix((data, (rows, cols)), shape=dense.shape)
    unsorted.indices = unsorted.indices.copy()
    before = (unsorted.indices.copy(), unsorted.data.copy(), unsorted.has_canonical_format)
    expected = wi.select(dense, y, 5, "jmi")
    for matrix in (messy, unsorted):
        ours = wi.select(matrix, y, 5, "jmi")
        assert ours.indices.tolist() == expected.indices.tolist() and bits(ours.scores) == bits(expected.scores)
    assert (unsorted.indices == before[0]).all() and (unsorted.data == before[1]).all()
    assert unsorted.has_canonical_format == before[2]


def test_the_floor_rule_warning_on_sparse_fractions_points_to_the_sparse_binning():
    rng = np.random.default_rng(7)
    matrix = sparse.random(200, 6, density=0.1, random_state=8, format="csr")
    y = rng.integers(0, 2, 200)
    fragment = r"X, columns 0, 1, 2, 3, 4, 5: fractional values that floor"
    with pytest.warns(wi.FloorRuleWarning, match=fragment) as caught:
        wi.select(matrix, y, 2)
    assert "returns a sparse matrix of the same format" in str(caught[0].message)
    assert "keep the zeros implied" in str(caught[0].message)


@pytest.mark.parametrize("strategy", ["quantile", "uniform", "auto"])
@pytest.mark.parametrize("n_bins", [2, 4, 10])
@pytest.mark.parametrize("n", [90, 1500])
def test_sparse_binning_matches_the_plain_column_by_column_way_and_the_dense_binning(strategy, n_bins, n):
    from weightedinfo import _engine
    from weightedinfo._sparse_bins import learn_sparse_bins, sparse_states
    from weightedinfo.binning import learn_sparse_column_bins

    rng = np.random.default_rng(9 + n_bins + n)
    m = 40
    density = np.resize([0.0, 0.02, 0.1, 0.4, 0.8, 1.0], m)
    values = np.where(rng.random((n, m)) < density, rng.normal(size=(n, m)) * 3, 0.0)
    values[:, 3::5] = np.round(values[:, 3::5])  # whole numbers, some below zero
    values[:, 4::7] = np.abs(values[:, 4::7])  # zero the lowest value
    values[:, 9] = np.where(values[:, 9] != 0, rng.integers(1, 4, n), 0)  # few distinct values
    values[5, 7] = 0.0
    for dtype in (np.float64, np.float32, np.int64):
        columns = sparse.csc_matrix(values.astype(dtype))
        columns.data[columns.indptr[8]] = 0  # a stored zero
        columns.data[columns.indptr[10]] = -0.0  # a stored negative zero
        bins = learn_sparse_bins(columns, strategy, n_bins, str)
        states = sparse_states(columns, bins)
        dense = _engine.PreparedColumns(
            np.asfortranarray(columns.toarray()), dict(_engine.BIN_STRATEGIES)[strategy], n_bins, None, 1
        ).bin_edges()
        for j in range(m):
            stored = columns.data[columns.indptr[j] : columns.indptr[j + 1]]
            plain = learn_sparse_column_bins(stored, n, strategy, n_bins)
            assert (bins[j].cuts is None) == (plain.cuts is None) == (dense[j] is None), j
            if plain.cuts is not None:
                assert bins[j].cuts.tolist() == plain.cuts.tolist(), j  # -0.0 aside
                assert bits(bins[j].cuts) == bits(dense[j]), j
            expected = plain.apply_beside_zero(stored).tolist()
            assert states[columns.indptr[j] : columns.indptr[j + 1]].tolist() == expected


@pytest.mark.parametrize("criterion", CRITERIA)
def test_blocks_of_a_sparse_matrix_answer_as_select_on_its_dense_form(criterion):
    from test_blocks import drive

    from weightedinfo import _engine

    dense, y, w = _text_like(10, n=200, m=30)
    code = dict(_engine.CRITERIA)[criterion]
    expected = _engine.select(dense, y, 6, code, w, 1)
    actual = drive(sparse.csc_matrix(dense), y, w, criterion, 6, [0, 7, 8, 30], n_workers=2)
    assert actual[0].tolist() == expected[0].tolist()
    assert bits(actual[1]) == bits(expected[1])


@pytest.mark.parametrize(
    "indptr, indices, fragment",
    [
        ([0, 2, 3], [1, 0, 2], "row indices must be ascending within each column"),
        ([0, 1, 3], [0, 2, 4], "row indices must be ascending within each column and below"),
        ([0, 4, 3], [0, 1, 2], "indptr must not decrease"),
        ([0, 1, 2], [0, 1, 2], "indptr, indices and data do not agree"),
    ],
    ids=["unsorted rows", "row past the end", "indptr decreasing", "indptr short of the entries"],
)
def test_the_binding_refuses_compressed_columns_that_describe_no_matrix(indptr, indices, fragment):
    from types import SimpleNamespace

    from weightedinfo import _engine

    X = SimpleNamespace(
        format="csc",
        shape=(4, 2),
        indptr=np.array(indptr, dtype=np.int32),
        indices=np.array(indices, dtype=np.int32),
        data=np.ones(3),
    )
    with pytest.raises(ValueError, match=fragment):
        _engine.select(X, np.array([0, 1, 0, 1]), 1, 0, np.ones(4), 1)


def test_wide_sparse_columns_of_more_than_256_states_give_the_dense_bits():
    rng = np.random.default_rng(12)
    n = 1200
    dense = np.zeros((n, 4))
    dense[:, 0] = np.where(rng.random(n) < 0.2, rng.integers(-300, 300, n), 0)  # kept sparse
    dense[:, 1] = np.where(rng.random(n) < 0.6, rng.integers(1, 700, n), 0)  # kept dense
    dense[:, 2] = np.where(rng.random(n) < 0.1, rng.integers(1, 4, n), 0)
    dense[:, 3] = rng.integers(0, 3, n)
    y = (dense[:, 3] + (dense[:, 0] > 100)) % 3
    w = rng.uniform(0.5, 1.5, n)
    for weights in (None, w):
        for criterion in CRITERIA:
            ours = wi.select(sparse.csr_matrix(dense), y, 3, criterion, weights=weights)
            expected = wi.select(dense, y, 3, criterion, weights=weights)
            assert ours.indices.tolist() == expected.indices.tolist() and bits(ours.scores) == bits(expected.scores)



_STORED = np.array([0.5, 1.5, -2.0, 3.0])


def _bins_of(indptr, num_samples=5):
    from weightedinfo import _engine

    return _engine.sparse_bins(_STORED, np.array(indptr, dtype=np.int64), num_samples, 1, 4)


def _states_of(indptr, starts=(0, 0), ends=(0, 0)):
    from weightedinfo import _engine

    columns = len(indptr) - 1
    kept = np.zeros(columns, dtype=bool)
    return _engine.sparse_bin_numbers(
        _STORED, np.array(indptr, dtype=np.int64), kept, np.array([0.25, 1.0]), np.array(starts), np.array(ends)
    )


@pytest.mark.parametrize(
    "call",
    [
        lambda: _bins_of([1, 2, 4]),  # does not start at 0
        lambda: _bins_of([0, 3, 2, 4]),  # descends
        lambda: _bins_of([0, 2, 9]),  # ends beyond the stored values
        lambda: _bins_of([0, 4], num_samples=3),  # a column stores more values than rows
        lambda: _states_of([1, 2, 4]),
        lambda: _states_of([0, 3, 2, 4], (0, 0, 0), (0, 0, 0)),
        lambda: _states_of([0, 2, 9]),
        lambda: _states_of([0, 2, 4], (0, 1), (1, 7)),  # a column's cuts beyond the cuts
        lambda: _states_of([0, 2, 4], (1, 0), (0, 1)),  # a range that ends before it starts
        lambda: _states_of([0, 2, 4], (0,), (0,)),  # one range for two columns
    ],
)
def test_the_engine_refuses_sparse_columns_that_do_not_fit_together(call):
    with pytest.raises(ValueError):
        call()

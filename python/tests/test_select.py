"""select and the scores: known selections, the no-pick rules, bit-identical answers
for every n_jobs and input form (layouts, categories, sparse matrices), the floor-rule
warnings, refusals naming the argument, progress and Ctrl-C."""
from __future__ import annotations

import _thread
import threading

import numpy as np
import pandas as pd
import pytest
from scipy import sparse

import weightedinfo as wi
from conftest import bits

# Feature 0 copies the class.
F = np.array([[0, 1, 0], [1, 1, 1], [0, 0, 1], [1, 0, 0], [0, 1, 1], [1, 1, 0]], dtype=np.float64)
C = np.array([0, 1, 0, 1, 0, 1], dtype=np.float64)
CRITERIA = ["cmim", "jmi", "disr", "condmi", "mim", "mrmr", "jmim", "njmim"]


@pytest.mark.parametrize(
    "criterion, indices, scores",
    [
        ("cmim", [0, -1], [1.0, 0.0]),  # no second pick
        ("jmi", [0, 1], [1.0, 1.0]),
        ("disr", [0, 1], [1.0, 0.521296028614320]),
        ("condmi", [0, -1], [1.0, 0.0]),  # stops: nothing adds information given feature 0
        ("CondMI", [0, -1], [1.0, 0.0]),
    ],
)
def test_known_selections(criterion, indices, scores):
    selection = wi.select(F, C, 2, criterion)
    assert selection.indices.tolist() == indices
    assert selection.scores.tolist() == pytest.approx(scores, abs=1e-15)
    for labels in (C.astype(bool), C + 3.5, np.array(["even", "odd"])[C.astype(int)], pd.Categorical(C)):
        other = wi.select(F, labels, 2, criterion)
        assert other.indices.tolist() == indices and bits(other.scores) == bits(selection.scores)


@pytest.mark.parametrize("criterion", CRITERIA)
def test_a_first_pick_that_finds_no_feature(criterion):
    # One NaN weight makes every weighted mutual information NaN.
    weights = np.ones(6)
    weights[2] = np.nan
    selection = wi.select(F, C, 3, criterion, weights=weights)
    assert selection.indices.tolist() == [-1, -1, -1]
    assert selection.scores.tolist() == [0.0, 0.0, 0.0]


def _with_unpicked_positions(seed):
    # Feature 0 determines the class, so after it nothing (or only rounding noise) is
    # left to pick for CMIM and CondMI; negative weights leave JMI and DISR positions
    # without a candidate above 0.
    rng = np.random.default_rng(seed)
    y = rng.integers(0, 3, 60)
    X = np.column_stack([y, rng.integers(0, 3, (60, 4))])
    return X, y, rng.uniform(-3.0, 1.0, 60)


@pytest.mark.parametrize("criterion", CRITERIA)
@pytest.mark.parametrize("seed", [0, 1, 2])
def test_progress_reports_every_position_as_the_answer_reads_it(criterion, seed):
    X, y, w = _with_unpicked_positions(seed)
    reports = []
    selection = wi.select(X, y, 5, criterion, weights=w, progress=lambda *report: reports.append(report))
    assert [position for position, _, _ in reports] == list(range(5))
    assert [feature for _, feature, _ in reports] == selection.indices.tolist()
    assert bits([score for _, _, score in reports]) == bits(selection.scores)
    picked = selection.indices[selection.indices >= 0]
    assert len(set(picked.tolist())) == picked.size  # no column twice, no stand-in index
    assert (selection.scores[selection.indices < 0] == 0).all()
    plain = wi.select(X, y, 5, criterion, weights=w)
    assert plain.indices.tolist() == selection.indices.tolist() and bits(plain.scores) == bits(selection.scores)


def test_an_exception_raised_by_progress_ends_the_selection():
    X, y, _ = _problem(5)

    def stop(position, feature, score):
        if position == 2:
            raise RuntimeError("enough")

    with pytest.raises(RuntimeError, match="enough"):
        wi.select(X, y, 8, "jmi", progress=stop)


def _problem(seed, n=600, m=40):
    rng = np.random.default_rng(seed)
    X = rng.integers(0, 6, (n, m))
    y = (X[:, 3] + X[:, 17] + rng.integers(0, 2, n)) % 4
    return X, y, rng.uniform(0.1, 4.0, n)


@pytest.mark.parametrize("criterion", CRITERIA)
def test_every_n_jobs_gives_the_same_bits(criterion):
    X, y, w = _problem(7)
    reference = wi.select(X, y, 12, criterion, weights=w, n_jobs=1)
    for n_jobs in (2, 5, -1, None):
        other = wi.select(X, y, 12, criterion, weights=w, n_jobs=n_jobs)
        assert other.indices.tolist() == reference.indices.tolist(), n_jobs
        assert bits(other.scores) == bits(reference.scores), n_jobs


@pytest.mark.parametrize(
    "layout",
    [
        lambda X: np.asfortranarray(X),
        lambda X: X.astype(np.uint8),
        lambda X: X.astype(np.float32) + np.float32(0.5),
        lambda X: X.astype(bool) if X.max() <= 1 else X.astype(np.int16),
        lambda X: pd.DataFrame(X),
        lambda X: np.repeat(X, 2, axis=1)[:, ::2],
        lambda X: X[::-1].copy()[::-1],
        lambda X: X.tolist(),
    ],
    ids=["Fortran order", "uint8", "float32 fractions", "int16", "DataFrame", "every other column", "negative stride",
         "nested lists"],
)
def test_every_layout_gives_the_same_bits(layout):
    X, y, w = _problem(11)
    reference = wi.select(X.astype(np.float64), y, 8, "jmi", weights=w)
    other = wi.select(layout(X), pd.Series(y), 8, "jmi", weights=w)
    assert other.indices.tolist() == reference.indices.tolist()
    assert bits(other.scores) == bits(reference.scores)


def test_weights_change_the_selection_and_default_to_ones():
    X, y, _ = _problem(3)
    ones = wi.select(X, y, 5, "cmim", weights=np.ones(len(y)))
    unweighted = wi.select(X, y, 5, "cmim")
    assert bits(unweighted.scores) == bits(ones.scores)
    weights = np.where(y == 0, 25.0, 1.0)
    assert bits(wi.select(X, y, 5, "cmim", weights=weights).scores) != bits(ones.scores)


@pytest.mark.parametrize(
    "arguments, error, fragment",
    [
        (dict(X=C), ValueError, "X must be two-dimensional"),
        (dict(X=np.zeros((0, 3))), ValueError, "X must hold at least one sample and one feature"),
        (dict(X=np.zeros((6, 0))), ValueError, "X must hold at least one sample and one feature"),
        (dict(y=C[:5]), ValueError, "y must hold one class label per sample of X (6), got 5"),
        (dict(y=F), ValueError, "y must be one-dimensional"),
        (dict(k=0), ValueError, "k must lie between 1 and the number of features (3), got 0"),
        (dict(k=4), ValueError, "got 4"),
        (dict(k=2.5), TypeError, "k must be an integer"),
        (dict(criterion="mifs"), ValueError,
         'criterion must be one of "cmim", "jmi", "disr", "condmi", "mim", "mrmr", "jmim", "njmim"'),
        (dict(criterion=4), TypeError, "criterion must be a string"),
        (dict(y=np.full(6, 2.5)), ValueError, "y holds one class only"),
        (dict(y=[2.0, 2.5, 2.9, 2.1, 2.2, 2.3]), ValueError, "y holds one class only"),
        (dict(weights=np.ones(5)), ValueError, "weights must hold one weight per sample (6), got 5"),
        (dict(n_jobs=0), ValueError, "n_jobs must not be 0"),
        (dict(n_jobs=1.5), TypeError, "n_jobs must be an integer"),
        (dict(n_jobs=10**20), ValueError, "n_jobs=100000000000000000000 is out of range"),
        (dict(n_jobs=-(10**20)), ValueError, "n_jobs=-100000000000000000000 is out of range"),
        (dict(X=np.where(F == 1, np.nan, F)), ValueError, "X, column 0: Too many states"),
        (dict(X=np.where(F == 1, np.nan, F)), ValueError, "X, column 0 holds NaN or infinite values"),
        (dict(y=np.where(C == 1, np.inf, C)), ValueError, "y holds NaN or infinite values, which the floor rule"),
        (dict(y=C * 0.5), ValueError, "give the labels as integers or strings"),
        (dict(X=F.astype(complex)), TypeError, "Complex data not supported"),
        (dict(X=np.array([[0, {}]] * 6, dtype=object)), TypeError, "X, column 1 holds values that are neither"),
        (dict(y=np.array(["a", 1] * 3, dtype=object)), TypeError, "y mixes values that cannot be put in one order"),
        (dict(X=pd.DataFrame({"n": C, "city": ["Rome", None, "Oslo"] * 2})), ValueError,
         "X, column 1 ('city') holds NaN or infinite values"),
        (dict(X=[[0, 1, 0], [1, 1]] * 3), ValueError, "X cannot be read as an array: its rows differ in length"),
        (dict(progress=3), TypeError, "progress must be callable as progress(position, feature, score)"),
    ],
    ids=["1-D X", "no samples", "no features", "short y", "2-D y", "k 0", "k above", "k float", "unknown criterion",
         "criterion type", "one class", "one floored class", "short weights", "n_jobs 0", "n_jobs float",
         "n_jobs huge", "n_jobs hugely negative", "NaN in X", "NaN named in X", "infinity in y", "fractional labels",
         "complex X", "objects in X", "mixed labels", "missing category named", "ragged X", "progress not callable"],
)
def test_bad_input_raises_naming_the_argument(arguments, error, fragment):
    call = dict(X=F, y=C, k=2, criterion="jmi")
    call.update(arguments)
    with pytest.raises(error) as raised:
        wi.select(**call)
    assert fragment in str(raised.value)


def test_an_explained_refusal_keeps_its_facts():
    from weightedinfo import _engine

    frame = pd.DataFrame({"n": C, "city": ["Rome", None, "Oslo"] * 2})
    with pytest.raises(_engine.TooManyStatesError) as raised:
        wi.select(frame, C, 1)
    assert (raised.value.argument, raised.value.column) == ("X", 1)
    assert str(raised.value).startswith("X, column 1 ('city') holds NaN") and raised.value.reason.startswith("Too many")
    with pytest.raises(_engine.OneClassError) as raised:
        wi.select(F, C * 0.5, 1)
    assert raised.value.argument == "y" and str(raised.value).endswith("which takes labels of any type")


@pytest.mark.parametrize("n_jobs", [1, -1])
def test_ctrl_c_stops_a_long_selection(n_jobs):
    # A selection of many seconds on one thread (about two on 16 cores); the
    # interrupt comes from another thread, which can run only because the call released
    # the GIL, and ends the call between positions.
    rng = np.random.default_rng(0)
    X = rng.integers(0, 10, (60000, 1200), dtype=np.uint8)
    y = rng.integers(0, 3, 60000)
    timer = threading.Timer(0.2, _thread.interrupt_main)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            wi.select(X, y, 1200, "jmi", n_jobs=n_jobs)
    finally:
        timer.cancel()
        timer.join()


def _categorical_problem(seed):
    rng = np.random.default_rng(seed)
    n = 300
    cities = np.array(["Oslo", "Paris", "Rome", "Lima"])
    codes = rng.integers(0, 4, n)
    count = rng.integers(0, 5, n)
    flag = rng.integers(0, 2, n).astype(bool)
    y_codes = (codes + count + rng.integers(0, 2, n)) % 3
    frame = pd.DataFrame({
        "city": cities[codes],  # strings: numbered in sorted order, Lima 0, Oslo 1, Paris 2, Rome 3
        "size": pd.Categorical(np.array(["S", "M", "L"])[count % 3], categories=["S", "M", "L"]),
        "count": count,
        "flag": flag,
        "ratio": count * 0.5,
    })
    encoded = np.column_stack([np.argsort(np.argsort(cities))[codes], count % 3, count, flag, count * 0.5])
    return frame, encoded, y_codes, rng.uniform(0.2, 3.0, n)


@pytest.mark.parametrize(
    "labels",
    [
        lambda codes: np.array(["low", "mid", "top"])[codes],
        lambda codes: pd.Categorical(np.array(["c", "b", "a"])[codes], categories=["c", "b", "a"]),
        lambda codes: pd.Series(codes, dtype="Int64"),
        lambda codes: codes.astype(object),
        lambda codes: codes.tolist(),
        lambda codes: codes.astype(np.int64) * 2**33 + 2**31,
    ],
    ids=["strings", "categorical", "nullable integers", "object", "list", "int64 beyond 32 bits"],
)
def test_categories_give_the_answer_of_their_codes(labels):
    frame, encoded, y, w = _categorical_problem(4)
    for criterion in ("jmi", "cmim"):
        expected = wi.select(encoded, y, 4, criterion, weights=w)
        ours = wi.select(frame, labels(y), 4, criterion, weights=w)
        assert ours.indices.tolist() == expected.indices.tolist()
        assert bits(ours.scores) == bits(expected.scores)
        assert ours.feature_names.tolist() == [frame.columns[i] if i >= 0 else None for i in expected.indices]
        assert expected.feature_names is None
    for measure in (wi.mutual_information, wi.entropy):
        arguments = (frame["city"], labels(y)) if measure is wi.mutual_information else (frame["size"],)
        codes = (encoded[:, 0], y) if measure is wi.mutual_information else (encoded[:, 1],)
        assert bits(measure(*arguments, weights=w)) == bits(measure(*codes, weights=w))


@pytest.mark.parametrize("form", ["csr", "csc", "coo"])
@pytest.mark.parametrize("criterion", ["jmi", "cmim", "condmi"])
def test_sparse_matrices_give_the_answer_of_their_dense_form(form, criterion):
    rng = np.random.default_rng(8)
    dense = rng.integers(0, 4, (400, 60)) * (rng.random((400, 60)) < 0.2)
    dense[:, 7] = rng.integers(0, 3, 400)
    y = (dense[:, 7] + (dense[:, 3] > 0)) % 3
    w = rng.uniform(0.5, 2.0, 400)
    formats = {"csr": sparse.csr_matrix, "csc": sparse.csc_matrix, "coo": sparse.coo_matrix}
    matrix = formats[form](dense.astype(np.float32))
    expected = wi.select(dense, y, 6, criterion, weights=w)
    ours = wi.select(matrix, y, 6, criterion, weights=w, n_jobs=3)
    assert ours.indices.tolist() == expected.indices.tolist()
    assert bits(ours.scores) == bits(expected.scores)
    assert bits(wi.mutual_information_scores(matrix, y, w)) == bits(wi.mutual_information_scores(dense, y, w))


def test_scores_are_the_measure_of_every_column():
    X, y, w = _problem(9, n=500, m=30)
    given = X[:, 5]
    scores = wi.mutual_information_scores(X, y, w, n_jobs=4)
    conditional = wi.conditional_mutual_information_scores(X, y, given, weights=w, n_jobs=2)
    assert scores.shape == conditional.shape == (30,)
    for j in range(30):
        assert bits(scores[j]) == bits(wi.mutual_information(X[:, j], y, w))
        assert bits(conditional[j]) == bits(wi.conditional_mutual_information(X[:, j], y, given, w))


@pytest.mark.parametrize(
    "column, fragment",
    [
        (lambda rng, n: rng.random(n), "X, column 1: fractional values that floor to one state"),
        (lambda rng, n: rng.normal(size=n) * 1000, "X, column 1: fractional values whose floors give nearly every"),
        (lambda rng, n: np.where(rng.random(n) < 0.1, np.nan, -rng.integers(2, 5, n)), "X, column 1: NaN or infinite"),
    ],
    ids=["fractions in [0, 1)", "wide normal values", "NaN beside values below -1"],
)
def test_the_floor_rule_warns_about_data_it_was_not_made_for(column, fragment):
    rng = np.random.default_rng(2)
    n = 200
    X = np.column_stack([rng.integers(0, 3, n), column(rng, n), rng.integers(0, 3, n) + 0.5])
    y = rng.integers(0, 2, n)
    with pytest.warns(wi.FloorRuleWarning, match=fragment.replace("(", r"\(")):
        wi.select(X, y, 2)
    with pytest.warns(wi.FloorRuleWarning, match=fragment.replace("X, column 1", "x").replace("(", r"\(")):
        wi.entropy(X[:, 1])


_FRACTIONS = np.linspace(0.1, 0.9, 40)
_HALVES = np.arange(40) % 2


@pytest.mark.parametrize(
    "call",
    [
        lambda: wi.select(_FRACTIONS.reshape(-1, 1), _HALVES, 1),
        lambda: wi.mutual_information_scores(_FRACTIONS.reshape(-1, 1), _HALVES),
        lambda: wi.conditional_mutual_information_scores(_HALVES.reshape(-1, 1), _HALVES, _FRACTIONS),
        lambda: wi.entropy(_FRACTIONS),
        lambda: wi.conditional_mutual_information(_HALVES, _HALVES, _FRACTIONS),
        lambda: wi.distribution(_FRACTIONS),
        lambda: wi.joint_distribution(_FRACTIONS, _HALVES),
        lambda: wi.WeightedFeatureSelector(2, "cmim").fit(np.column_stack([_HALVES, _HALVES]), _HALVES),
    ],
    ids=["select", "scores", "conditional scores", "entropy", "conditional MI", "distribution", "joint", "selector"],
)
def test_warnings_point_at_the_callers_line(call):
    with pytest.warns(UserWarning) as warned:
        call()
    assert {warning.filename for warning in warned} == {__file__}


def _findings_by_numpy_floors(column):
    """The floor rule's diagnosis stated plainly with numpy's floors."""
    finite = np.isfinite(column)
    if not finite.all():
        values = column[finite]
        return "NaN" if values.size == 0 or np.floor(values.max()) <= -2 else None
    floors = np.floor(column)
    if np.array_equal(floors, column):
        return None
    if floors.min() == floors.max():
        return "one state"
    return "every sample" if column.size >= 20 and np.unique(floors).size > column.size / 2 else None


def test_the_floor_rule_diagnosis_from_the_engines_states_is_the_plain_one():
    from weightedinfo._floor_rule import floor_rule_findings

    rng = np.random.default_rng(5)
    makers = [
        lambda n: rng.random(n) + rng.integers(-3, 3),  # one state
        lambda n: rng.normal(size=n) * rng.choice([1, 10, 1000]),  # few or nearly every state
        lambda n: rng.integers(-5, 5, n) + 0.5 * rng.integers(0, 2, n),  # halves
        lambda n: np.where(rng.random(n) < 0.3, np.nan, rng.uniform(-4.0, -0.5, n)),  # NaN near -2
        lambda n: np.where(rng.random(n) < 0.3, rng.choice([np.inf, -np.inf]), -rng.integers(1, 4, n) + 0.0),
        lambda n: np.full(n, np.nan),
        lambda n: rng.integers(0, 9, n).astype(np.float32),
    ]
    seen = set()
    for trial in range(700):
        column = makers[trial % len(makers)](int(rng.integers(1, 80)))
        expected = _findings_by_numpy_floors(column)
        assert floor_rule_findings(column) == expected, column
        seen.add(expected)
    assert seen == {None, "one state", "every sample", "NaN"}


def test_integer_states_draw_no_warning(recwarn):
    X, y, w = _problem(1)
    wi.select(X.astype(np.float64) + 0.5, y, 3, weights=w)  # fractions, but a few states each
    wi.mutual_information_scores(X, y, w)
    wi.entropy(X[:, 0] * 1.0)
    assert not [w for w in recwarn if issubclass(w.category, wi.FloorRuleWarning)]


def test_threads_are_capped_by_cores_and_work():
    from weightedinfo._jobs import core_count, worker_count

    assert worker_count(1000) == core_count()
    assert worker_count(1000, work=3) == min(3, core_count())
    assert worker_count(-1, work=1) == 1
    assert worker_count(-(10**6)) == 1


def test_mixed_frames_reach_the_engine_a_block_of_columns_at_a_time(monkeypatch):
    from weightedinfo import _inputs

    widths = []
    read_block = _inputs.ColumnSource.column_block

    def recording(source, begin, end):
        widths.append(end - begin)
        return read_block(source, begin, end)

    monkeypatch.setattr(_inputs.ColumnSource, "column_block", recording)
    rng = np.random.default_rng(6)
    dense = rng.integers(0, 3, (500, 300)) * (rng.random((500, 300)) < 0.1)
    y = (dense[:, 9] > 0).astype(int)
    X = pd.DataFrame(dense).astype({0: np.float32})
    assert wi.select(X, y, 3, "cmim").indices[0] == 9
    assert sum(widths) == 300 and max(widths) < 300

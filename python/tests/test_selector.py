"""WeightedFeatureSelector as scikit-learn sees it: the common estimator checks (also
without the private helpers that newer versions removed), pipelines and grid search
with sample_weight, binning, labels of any type, DataFrames with categories, sparse
input, every feature's score, progress, the tolerance, and its refusals; and its
picks against SelectKBest(mutual_info_classif) on continuous data."""
from __future__ import annotations

import types
import warnings
from functools import partial

import numpy as np
import pandas as pd
import pytest
import sklearn.base
import sklearn.utils.validation
from scipy import sparse
from sklearn.datasets import load_breast_cancer, load_digits, make_classification, make_regression
from sklearn.exceptions import DataConversionWarning, NotFittedError
from sklearn.feature_selection import SelectKBest, mutual_info_classif
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import GridSearchCV, cross_val_score
from sklearn.pipeline import Pipeline, make_pipeline
from sklearn.preprocessing import StandardScaler
from sklearn.tree import DecisionTreeClassifier
from sklearn.utils.estimator_checks import check_estimator

import weightedinfo as wi
from conftest import bits


@pytest.mark.parametrize(
    "selector",
    [wi.WeightedFeatureSelector(), wi.WeightedFeatureSelector(2, "cmim"), wi.WeightedFeatureSelector(3, "condmi", -1)],
    ids=["defaults", "cmim", "condmi on every core"],
)
def test_passes_the_common_estimator_checks(selector):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        check_estimator(selector)


@pytest.fixture(scope="module")
def digits():
    X, y = load_digits(return_X_y=True)
    return X.astype(np.int64), y, np.where(y == 7, 10.0, 1.0)


def test_fit_matches_select_and_keeps_the_real_picks(digits):
    X, y, w = digits
    selector = wi.WeightedFeatureSelector(6, "disr").fit(X, y, sample_weight=w)
    expected = wi.select(X, y, 6, "disr", weights=w)
    assert selector.selected_features_.tolist() == expected.indices.tolist()
    assert bits(selector.selection_scores_) == bits(expected.scores)
    assert selector.get_support(indices=True).tolist() == sorted(expected.indices.tolist())
    assert selector.transform(X).tolist() == X[:, np.sort(expected.indices)].tolist()
    # CMIM leaves the second position unpicked: only the first pick is kept.
    F = [[0, 1, 0], [1, 1, 1], [0, 0, 1], [1, 0, 0], [0, 1, 1], [1, 1, 0]]
    with pytest.warns(UserWarning, match="cmim selected 1 of the 2 features"):
        cmim = wi.WeightedFeatureSelector(2, "cmim").fit(F, [0, 1, 0, 1, 0, 1])
    assert cmim.selected_features_.tolist() == [0]
    assert cmim.get_support().tolist() == [True, False, False]


def test_sample_weight_passes_through_a_pipeline_and_grid_search(digits):
    X, y, w = digits
    pipe = Pipeline([("selector", wi.WeightedFeatureSelector(8)), ("model", DecisionTreeClassifier(random_state=0))])
    pipe.fit(X, y, selector__sample_weight=w)
    weighted = pipe.named_steps["selector"].selected_features_
    assert weighted.tolist() == wi.select(X, y, 8, "jmi", weights=w).indices.tolist()
    assert weighted.tolist() != wi.select(X, y, 8, "jmi").indices.tolist()
    assert pipe.predict(X).shape == y.shape

    search = GridSearchCV(pipe, {"selector__n_features_to_select": [4, 12], "selector__criterion": ["jmi", "cmim"]}, cv=3)
    search.fit(X, y, selector__sample_weight=w)
    assert search.best_params_["selector__n_features_to_select"] == 12
    assert search.best_estimator_.named_steps["selector"].selected_features_.size == 12


def test_dataframes_give_feature_names(digits):
    X, y, w = digits
    frame = pd.DataFrame(X, columns=[f"pixel_{i}" for i in range(X.shape[1])])
    selector = wi.WeightedFeatureSelector(3).fit(frame, pd.Series(y), sample_weight=w)
    assert selector.n_features_in_ == 64
    assert selector.feature_names_in_.tolist() == frame.columns.tolist()
    picked = sorted(wi.select(X, y, 3, "jmi", weights=w).indices.tolist())
    assert selector.get_feature_names_out().tolist() == [f"pixel_{i}" for i in picked]


@pytest.mark.parametrize(
    "as_column",
    [lambda y: y.reshape(-1, 1), lambda y: y.reshape(-1, 1).tolist(), lambda y: pd.DataFrame({"label": y})],
    ids=["array", "list of lists", "one-column DataFrame"],
)
def test_y_of_one_column_is_read_as_its_labels_with_a_warning(as_column, digits):
    X, y, w = digits
    expected = wi.WeightedFeatureSelector(4).fit(X, y, sample_weight=w)
    with pytest.warns(DataConversionWarning, match="column-vector y was passed"):
        selector = wi.WeightedFeatureSelector(4).fit(X, as_column(y), sample_weight=w)
    assert selector.selected_features_.tolist() == expected.selected_features_.tolist()
    assert bits(selector.selection_scores_) == bits(expected.selection_scores_)
    assert selector.classes_.tolist() == expected.classes_.tolist()


def test_string_labels_are_numbered_in_sorted_order(digits):
    X, y, _ = digits
    names = np.array(["zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"])[y]
    codes = np.unique(names, return_inverse=True)[1]
    by_name = wi.WeightedFeatureSelector(5).fit(X, names)
    assert by_name.selected_features_.tolist() == wi.select(X, codes, 5, "jmi").indices.tolist()


def test_more_features_requested_than_there_are_ranks_them_all():
    X = np.array([[0, 1], [1, 1], [0, 0], [1, 0]])
    with pytest.warns(UserWarning, match="every feature is ranked"):
        selector = wi.WeightedFeatureSelector(5, "jmi").fit(X, [0, 1, 0, 1])
    assert selector.selected_features_.tolist() == [0, 1]


@pytest.mark.parametrize(
    "change, error, fragment",
    [
        (dict(X=np.array([[0.0, np.nan], [1.0, 0.0]] * 3)), ValueError, "NaN"),
        (dict(X=np.array([[0.0, np.inf], [1.0, 0.0]] * 3)), ValueError, "infinity"),
        (dict(y=[0.0, np.nan] * 3), ValueError, "NaN"),
        (dict(sample_weight=[1.0, np.nan] * 3), ValueError, "NaN.*give every sample a finite weight"),
        (dict(sample_weight=[1.0] * 5), ValueError, "sample_weight"),
        (dict(y=[1, 1, 1, 1, 1, 1]), ValueError, "one class"),
        (dict(params=dict(criterion="mifs")), ValueError, "criterion must be one of"),
        (dict(params=dict(n_features_to_select=0)), ValueError, "n_features_to_select must be at least 1"),
        (dict(params=dict(n_features_to_select="most")), ValueError, 'a count, a fraction or "all"'),
        (dict(params=dict(n_features_to_select=[2])), TypeError, "n_features_to_select must be an integer"),
        (dict(params=dict(n_features_to_select=1.5)), ValueError, r"as a fraction must lie in \(0, 1\]"),
        (dict(params=dict(n_jobs=0)), ValueError, "n_jobs must not be 0"),
        (dict(params=dict(n_jobs=10**20)), ValueError, "n_jobs=100000000000000000000 is out of range"),
        (dict(params=dict(binning="kmeans")), ValueError, "the binning strategy must be one of"),
        (dict(params=dict(n_bins=1)), ValueError, "n_bins must be at least 2"),
        (dict(params=dict(n_bins=10**12)), ValueError, "n_bins must be at most 2147483647"),
        (dict(X=np.ma.masked_greater(np.array([[0, 1], [1, 1]] * 3, dtype=np.float64), 0.5)), TypeError,
         "X is a masked array with 9 masked values"),
        (dict(params=dict(tolerance=-1.0)), ValueError, "tolerance must be 0 or more"),
        (dict(params=dict(tolerance="small")), TypeError, "tolerance must be a real number"),
        (dict(params=dict(progress="print")), TypeError, "progress must be callable"),
        (dict(y=np.linspace(0.0, 1.0, 6) * 7.3 + np.arange(6) * 0.01, X=np.arange(12.0).reshape(6, 2)), None, None),
        (dict(X=np.arange(200.0).reshape(100, 2), y=make_regression(n_samples=100, random_state=0)[1]), ValueError,
         "y looks continuous"),
        (dict(y=[0, 1, None, 1, 0, 1]), ValueError, "y has 1 missing labels"),
        (dict(y=pd.Series([0, 1, pd.NA, 1, 0, 1], dtype="Int64")), ValueError, "y has 1 missing labels"),
    ],
    ids=["NaN in X", "infinity in X", "NaN in y", "NaN weight", "short weights", "one class", "criterion", "zero",
         "not a count", "not a number", "fraction above 1", "n_jobs 0", "n_jobs huge", "binning", "one bin",
         "10**12 bins", "masked X",
         "negative tolerance", "tolerance type", "progress not callable", "six float classes", "continuous target",
         "None label", "pd.NA label"],
)
def test_bad_input_raises(change, error, fragment):
    fit = dict(X=np.array([[0, 1], [1, 1]] * 3, dtype=np.float64), y=[0, 1] * 3, sample_weight=None)
    params = dict(n_features_to_select=1)
    params.update(change.pop("params", {}))
    fit.update(change)
    selector = wi.WeightedFeatureSelector(**params)
    if error is None:  # a few distinct floats are classes
        selector.fit(fit["X"], fit["y"], sample_weight=fit["sample_weight"])
        assert selector.classes_.size == 6
        return
    with pytest.raises(error, match=fragment):
        selector.fit(fit["X"], fit["y"], sample_weight=fit["sample_weight"])


def test_transform_before_fit_raises():
    with pytest.raises(NotFittedError):
        wi.WeightedFeatureSelector().transform([[0, 1]])


@pytest.mark.parametrize(
    "labels",
    [
        lambda codes: np.array(["zero", "one", "two"])[codes],
        lambda codes: np.array([0.2, 0.7, 1.3])[codes],
        lambda codes: pd.Series(pd.Categorical(np.array(["b", "a", "c"])[codes], categories=["c", "b", "a"])),
        lambda codes: np.array(["x", "y", "z"], dtype=object)[codes],
        lambda codes: codes.reshape(-1, 1),
    ],
    ids=["strings", "floats", "categorical", "objects", "column vector"],
)
def test_labels_of_any_type_are_sorted_into_classes(labels, digits):
    X, y, w = digits
    codes = y % 3
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", sklearn.exceptions.DataConversionWarning)
        selector = wi.WeightedFeatureSelector(5).fit(X, labels(codes), sample_weight=w)
    classes = np.unique(np.asarray(labels(codes)).ravel())
    assert selector.classes_.tolist() == classes.tolist()
    expected = wi.select(X, np.searchsorted(classes, np.asarray(labels(codes)).ravel()), 5, weights=w)
    assert selector.selected_features_.tolist() == expected.indices.tolist()
    assert bits(selector.selection_scores_) == bits(expected.scores)


def test_boolean_labels_and_two_float_classes():
    X = np.array([[0, 1], [1, 1], [0, 0], [1, 0]] * 3)
    booleans = wi.WeightedFeatureSelector(1).fit(X, np.array([False, True] * 6))
    fractions = wi.WeightedFeatureSelector(1).fit(X, [0.2, 0.7] * 6)
    assert booleans.classes_.tolist() == [False, True] and fractions.classes_.tolist() == [0.2, 0.7]
    assert booleans.selected_features_.tolist() == fractions.selected_features_.tolist() == [0]


def _frame(seed, n=240):
    rng = np.random.default_rng(seed)
    colour = rng.integers(0, 3, n)
    size = rng.integers(0, 4, n)
    y = (colour + (size > 1)) % 3
    frame = pd.DataFrame({
        "colour": np.array(["red", "green", "blue"])[colour],
        "size": pd.Categorical(np.array(["S", "M", "L", "XL"])[size], categories=["S", "M", "L", "XL"]),
        "noise": rng.normal(size=n),
        "count": rng.integers(0, 9, n),
    })
    return frame, y


def test_dataframes_with_string_and_categorical_columns(digits):
    frame, y = _frame(3)
    selector = wi.WeightedFeatureSelector(2).fit(frame, y)
    assert sorted(selector.get_feature_names_out().tolist()) == ["colour", "size"]
    assert selector.bin_edges_[0] is None and selector.bin_edges_[1] is None and selector.bin_edges_[3] is None
    assert selector.bin_edges_[2].size == 9  # ten bins of the continuous column
    states = np.column_stack([np.unique(frame["colour"], return_inverse=True)[1], frame["size"].cat.codes,
                              wi.discretize(frame[["noise"]]).to_numpy()[:, 0], frame["count"]])
    expected = wi.select(states, y, 2)
    assert selector.selected_features_.tolist() == expected.indices.tolist()
    assert bits(selector.selection_scores_) == bits(expected.scores)
    assert bits(selector.scores_) == bits(wi.mutual_information_scores(states, y))
    assert selector.transform(frame).tolist() == frame[["colour", "size"]].to_numpy().tolist()


@pytest.mark.parametrize(
    "column, value",
    [("noise", np.nan), ("colour", None), ("size", np.nan), ("count", pd.NA)],
)
def test_missing_values_are_refused_naming_the_column(column, value):
    frame, y = _frame(3)
    if column == "count":
        frame["count"] = frame["count"].astype("Int64")
    frame.loc[5, column] = value
    position = frame.columns.get_loc(column)
    with pytest.raises(ValueError, match=rf"X, column {position} \('{column}'\) (has 1 missing|holds 1 NaN)"):
        wi.WeightedFeatureSelector(2).fit(frame, y)


@pytest.mark.parametrize("form", [sparse.csr_matrix, sparse.csc_matrix])
def test_sparse_input_selects_as_its_dense_form(form):
    rng = np.random.default_rng(5)
    dense = rng.poisson(0.3, (300, 40)).astype(np.float64)
    dense[:, 11] += rng.normal(size=300)  # one continuous column, binned
    y = ((dense[:, 11] > 0) + (dense[:, 4] > 0)).astype(int)
    w = rng.uniform(0.5, 2.0, 300)
    ours = wi.WeightedFeatureSelector(6, n_jobs=2).fit(form(dense), y, sample_weight=w)
    expected = wi.WeightedFeatureSelector(6).fit(dense, y, sample_weight=w)
    assert ours.selected_features_.tolist() == expected.selected_features_.tolist()
    assert bits(ours.selection_scores_) == bits(expected.selection_scores_)
    assert bits(ours.scores_) == bits(expected.scores_)
    picked = ours.transform(form(dense))
    assert sparse.issparse(picked) and (picked.toarray() == expected.transform(dense)).all()


def _kept_and_binned(layout):
    """Columns that "auto" keeps (whole numbers, few values) and columns it bins
    (continuous), in a given arrangement: the engine reads them through the selector's
    column source in blocks of 64 columns per worker, so a block may hold binned
    columns only (int32 bins), kept ones only (the input's float64) or both."""
    rng = np.random.default_rng(7)
    n = 300
    continuous = rng.normal(size=(n, 320))
    whole = rng.integers(0, 4, (n, 320)).astype(np.float64)
    is_kept = {
        "binned then kept": np.arange(320) >= 100,
        "kept then binned": np.arange(320) < 220,
        "interleaved within blocks": np.arange(320) % 3 == 0,
        "alternating blocks": (np.arange(320) // 64) % 2 == 1,
        "text-like sparse": rng.uniform(size=320) < 0.8,
    }[layout]
    X = np.where(is_kept, whole, continuous)
    if layout == "text-like sparse":
        X[:, is_kept & (rng.uniform(size=320) < 0.7)] = 0.0  # all-zero columns, kept
        X[rng.uniform(size=X.shape) < 0.6] = 0.0
    y = ((X[:, 5] > 0.2).astype(int) + X[:, 200].astype(int)) % 3
    return X, y, rng.uniform(0.5, 2.0, n)


@pytest.mark.parametrize("n_jobs", [1, 4])
@pytest.mark.parametrize(
    "layout",
    ["binned then kept", "kept then binned", "interleaved within blocks", "alternating blocks", "text-like sparse"],
)
def test_kept_and_binned_columns_in_any_arrangement_select_as_discretize_then_select(layout, n_jobs):
    X, y, w = _kept_and_binned(layout)
    given = sparse.csc_matrix(X) if layout == "text-like sparse" else X
    selector = wi.WeightedFeatureSelector(8, n_jobs=n_jobs).fit(given, y, sample_weight=w)
    states = wi.discretize(X, strategy="auto")
    expected = wi.select(states, y, 8, weights=w)
    picked = selector.selected_features_.size
    assert picked > 0
    assert selector.selected_features_.tolist() == expected.indices[:picked].tolist()
    assert bits(selector.selection_scores_) == bits(expected.scores[:picked])
    assert bits(selector.scores_) == bits(wi.mutual_information_scores(states, y, weights=w))


def test_binning_strategies():
    rng = np.random.default_rng(1)
    X = np.column_stack([rng.normal(size=500), rng.integers(0, 20, 500), rng.exponential(size=500),
                         rng.integers(0, 80, 500)])
    y = (X[:, 0] > 0.3).astype(int) + (X[:, 2] > 1.0)
    auto = wi.WeightedFeatureSelector(3).fit(X, y)
    assert auto.bin_edges_[1] is None  # 20 whole numbers are kept
    assert auto.bin_edges_[3].size == 9  # 80 are more than sqrt(500): cut
    quantile = wi.WeightedFeatureSelector(3, binning="Quantile", n_bins=4).fit(X, y)
    states = np.searchsorted(quantile.bin_edges_[2], X[:, 2], side="right")
    assert np.bincount(states).tolist() == [125] * 4
    uniform = wi.WeightedFeatureSelector(3, binning="uniform", n_bins=5).fit(X, y)
    assert np.allclose(np.diff(uniform.bin_edges_[0]), np.ptp(X[:, 0]) / 5)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        expected = wi.select(X, y, 3)
        none = wi.WeightedFeatureSelector(3, binning="none").fit(X, y)
    assert all(edges is None for edges in none.bin_edges_)
    assert bits(none.selection_scores_) == bits(expected.scores[: none.selection_scores_.size])


def test_scores_fractions_and_all(digits):
    X, y, w = digits
    selector = wi.WeightedFeatureSelector(0.25, "mim").fit(X, y, sample_weight=w)
    assert selector.selected_features_.size == 16
    assert bits(selector.scores_) == bits(wi.mutual_information_scores(X, y, w))
    ranked = np.argsort(-selector.scores_, kind="stable")[:16]
    assert selector.selected_features_.tolist() == ranked.tolist()
    with pytest.warns(UserWarning, match=r"condmi selected \d+ of the 64 features asked for") as caught:
        everything = wi.WeightedFeatureSelector("all", "condmi").fit(X > 8, y > 4)
    count = everything.selected_features_.size
    assert 1 <= count < 64 and f"selected {count} of the 64" in str(caught[0].message)


def test_the_tolerance_drops_rounding_noise_that_select_keeps():
    # Feature 0 determines the class: given it, every other feature adds exactly 0 bits,
    # but the weighted terms leave 8.9e-16.
    rng = np.random.default_rng(0)
    y = rng.integers(0, 3, 200)
    X = np.column_stack([y, rng.integers(0, 4, (200, 5))])
    w = rng.uniform(0.5, 2, 200)
    for criterion in ("cmim", "condmi"):
        exact = wi.select(X, y, 3, criterion, weights=w)
        assert exact.indices[:2].tolist() == [0, 1] and 0 < exact.scores[1] < 1e-14
        with pytest.warns(UserWarning, match=f"{criterion} selected 1 of the 3 features asked for"):
            selector = wi.WeightedFeatureSelector(3, criterion).fit(X, y, sample_weight=w)
        assert selector.selected_features_.tolist() == [0]
        untolerant = wi.WeightedFeatureSelector(2, criterion, tolerance=0.0).fit(X, y, sample_weight=w)
        assert untolerant.selected_features_.tolist() == [0, 1]


def test_verbose_and_progress_report_each_position_and_change_no_bit(digits, capsys):
    X, y, w = digits
    reports = []
    plain = wi.WeightedFeatureSelector(4, "cmim").fit(X, y, sample_weight=w)
    watched = wi.WeightedFeatureSelector(4, "cmim", verbose=1, progress=lambda *r: reports.append(r)).fit(
        X, y, sample_weight=w)
    lines = capsys.readouterr().out.splitlines()
    assert [r[1] for r in reports] == plain.selected_features_.tolist()
    assert bits([r[2] for r in reports]) == bits(plain.selection_scores_) == bits(watched.selection_scores_)
    assert len(lines) == 6
    assert lines[0].startswith("[WeightedFeatureSelector] binning: 0 of 64 columns binned, 64 kept as they are, ")
    assert lines[1].startswith("[WeightedFeatureSelector] position 1 of 4: feature ")
    assert lines[4].endswith(" s") and f"feature {reports[3][1]}," in lines[4]
    assert lines[5].startswith("[WeightedFeatureSelector] scores of the 64 features: ")
    seconds = [float(line.rsplit(" ", 2)[1]) for line in lines]
    assert seconds == sorted(seconds), "one clock from the start of fit"


def test_works_without_the_private_helpers_newer_versions_removed(monkeypatch, digits):
    X, y, w = digits
    expected = wi.WeightedFeatureSelector(3).fit(X, y, sample_weight=w)
    for owner, name in ((sklearn.base.BaseEstimator, "_validate_data"), (sklearn.base.BaseEstimator, "_more_tags"),
                        (sklearn.base.BaseEstimator, "_check_n_features"),
                        (sklearn.base.BaseEstimator, "_check_feature_names"),
                        (wi.WeightedFeatureSelector, "_more_tags")):
        monkeypatch.delattr(owner, name)
    # scikit-learn's own estimators of this version need those helpers: the selector
    # runs alone.
    frame = pd.DataFrame(X, columns=[f"p{i}" for i in range(64)])
    selector = sklearn.base.clone(wi.WeightedFeatureSelector(3)).fit(frame, y, sample_weight=w)
    assert selector.selected_features_.tolist() == expected.selected_features_.tolist()
    assert selector.get_feature_names_out().tolist() == [f"p{i}" for i in sorted(expected.selected_features_)]
    assert selector.transform(frame).tolist() == X[:, sorted(expected.selected_features_)].tolist()
    with pytest.raises(ValueError, match="X has 63 features, but WeightedFeatureSelector is expecting 64"):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", UserWarning)  # X has no names either
            selector.transform(X[:, :63])
    with pytest.warns(UserWarning, match="X does not have valid feature names"):
        selector.transform(X)


def test_takes_the_public_validate_data_and_tags_where_they_exist(monkeypatch, digits):
    X, y, _ = digits
    calls = []

    def validate_data(estimator, X, reset, skip_check_array):
        calls.append((reset, skip_check_array))
        estimator.n_features_in_ = np.asarray(X).shape[1]

    monkeypatch.setattr(sklearn.utils.validation, "validate_data", validate_data, raising=False)
    selector = wi.WeightedFeatureSelector(2).fit(X, y)
    selector.transform(X)
    assert calls == [(True, True), (False, True)]

    def base_tags(self):
        return types.SimpleNamespace(target_tags=types.SimpleNamespace(required=False),
                                     input_tags=types.SimpleNamespace(allow_nan=True, sparse=False))

    monkeypatch.setattr(sklearn.base.BaseEstimator, "__sklearn_tags__", base_tags, raising=False)
    tags = selector.__sklearn_tags__()
    assert tags.target_tags.required and tags.input_tags.sparse and not tags.input_tags.allow_nan


def _continuous_sets():
    X, y = load_breast_cancer(return_X_y=True)
    yield "breast cancer", X, y
    X, y = make_classification(n_samples=1000, n_features=40, n_informative=6, n_redundant=6, random_state=0)
    yield "make_classification", X, y
    rng = np.random.default_rng(0)
    X = rng.random((1000, 30))
    yield "floats in [0, 1)", X, (X[:, 0] + X[:, 1] > 1).astype(int) + (X[:, 2] > 0.7)


CONTINUOUS_SETS = list(_continuous_sets())


@pytest.mark.parametrize("name, X, y", CONTINUOUS_SETS, ids=[name for name, _, _ in CONTINUOUS_SETS])
@pytest.mark.parametrize("k", [5, 10])
def test_on_continuous_data_the_picks_predict_as_well_as_select_k_best(name, X, y, k):
    selector = wi.WeightedFeatureSelector(k).fit(X, y)
    assert selector.selected_features_.size == k and (selector.selection_scores_ > 0).all()

    def accuracy(selection):
        model = make_pipeline(selection, StandardScaler(), LogisticRegression(max_iter=5000))
        return cross_val_score(model, X, y, cv=5).mean()

    ours = accuracy(wi.WeightedFeatureSelector(k))
    theirs = accuracy(SelectKBest(partial(mutual_info_classif, random_state=0), k=k))
    assert ours >= theirs - 0.01, (ours, theirs)


def test_transform_of_a_frame_keeps_its_dtypes_for_pandas_output_and_a_common_type_otherwise():
    rng = np.random.default_rng(8)
    n = 300
    y = rng.integers(0, 2, n)
    frame = pd.DataFrame({
        "count": (y * 3 + rng.integers(0, 2, n)).astype(np.int16),
        "level": y + rng.random(n),
        "flag": (y == 1) ^ (rng.random(n) < 0.1),
        "kind": pd.Categorical(np.where(y == 1, "a", "b")),
        "name": np.where(rng.random(n) < 0.5, "x", "y"),
    }, index=pd.RangeIndex(100, 100 + n, name="row"))
    selector = wi.WeightedFeatureSelector("all", "mim").fit(frame, y)
    out = wi.WeightedFeatureSelector("all", "mim").set_output(transform="pandas").fit(frame, y).transform(frame)
    assert list(out.dtypes) == list(frame.dtypes) and out.index.equals(frame.index)
    assert list(out.columns) == list(frame.columns)
    numeric = frame[["count", "level", "flag"]]
    numbers = wi.WeightedFeatureSelector("all", "mim").fit(numeric, y).transform(numeric)
    assert numbers.dtype == np.float64 and np.array_equal(numbers, numeric.to_numpy(dtype=np.float64))
    same = frame[["count"]].assign(other=frame["count"] + 1)
    assert wi.WeightedFeatureSelector("all", "mim").fit(same, y).transform(same).dtype == np.int16
    assert selector.transform(frame).dtype == object
    broken = frame.assign(level=frame["level"].where(frame.index != 150, np.inf))
    with pytest.raises(ValueError, match=r"X, column 1 \('level'\) holds 1 NaN or infinite values"):
        selector.transform(broken)


def test_condmi_says_when_its_picks_already_determine_the_class():
    from sklearn.datasets import load_wine

    X, y = load_wine(return_X_y=True)
    with pytest.warns(UserWarning, match=r"condmi selected (\d+) of the 10 features asked for: the \1 picks already "
                                         r"determine the class on the training data .*fewer bins \(n_bins\) or "
                                         r'another criterion \(such as "jmi" or "cmim"\) give more picks'):
        fitted = wi.WeightedFeatureSelector(10, "condmi").fit(X, y)
    assert 1 <= fitted.selected_features_.size < 10
    # A stop for another reason keeps its words.
    rng = np.random.default_rng(1)
    labels = rng.integers(0, 2, 400)
    noisy = labels ^ (rng.random(400) < 0.2)
    with pytest.warns(UserWarning, match=r"the features left add no information") as caught:
        wi.WeightedFeatureSelector(4, "condmi").fit(np.column_stack([noisy, np.zeros((400, 3))]), labels)
    assert not any("determine the class" in str(warning.message) for warning in caught)

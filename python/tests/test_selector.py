"""WeightedFeatureSelector as scikit-learn sees it: the common estimator checks,
pipelines and grid search with sample_weight, DataFrames, and its refusals."""
from __future__ import annotations

import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.datasets import load_digits
from sklearn.exceptions import NotFittedError
from sklearn.model_selection import GridSearchCV
from sklearn.pipeline import Pipeline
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
        (dict(sample_weight=[1.0, np.nan] * 3), ValueError, "NaN"),
        (dict(sample_weight=[1.0] * 5), ValueError, "sample_weight"),
        (dict(y=[1, 1, 1, 1, 1, 1]), ValueError, "one class"),
        (dict(params=dict(criterion="relief")), ValueError, "criterion must be one of"),
        (dict(params=dict(n_features_to_select=0)), ValueError, "n_features_to_select must be at least 1"),
        (dict(params=dict(n_features_to_select="all")), TypeError, "n_features_to_select must be an integer"),
        (dict(params=dict(n_jobs=0)), ValueError, "n_jobs must not be 0"),
    ],
    ids=["NaN in X", "infinity in X", "NaN in y", "NaN weight", "short weights", "one class", "criterion", "zero",
         "not a count", "n_jobs 0"],
)
def test_bad_input_raises(change, error, fragment):
    fit = dict(X=np.array([[0, 1], [1, 1]] * 3, dtype=np.float64), y=[0, 1] * 3, sample_weight=None)
    params = dict(n_features_to_select=1)
    params.update(change.pop("params", {}))
    fit.update(change)
    with pytest.raises(error, match=fragment):
        wi.WeightedFeatureSelector(**params).fit(fit["X"], fit["y"], sample_weight=fit["sample_weight"])


def test_transform_before_fit_raises():
    with pytest.raises(NotFittedError):
        wi.WeightedFeatureSelector().transform([[0, 1]])

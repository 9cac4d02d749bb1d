"""The selector's picks against SelectKBest(mutual_info_classif) with the same k: the
mean accuracy of a logistic regression on the picks in 5-fold cross-validation, on
scikit-learn's data sets and two synthetic ones, as a Markdown table.

    python3 bench/python_selector_quality.py
"""
from __future__ import annotations

import warnings
from functools import partial

import numpy as np
from sklearn.datasets import load_breast_cancer, load_digits, make_classification
from sklearn.feature_selection import SelectKBest, mutual_info_classif
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import cross_val_score
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler

import weightedinfo as wi


def data_sets():
    X, y = load_breast_cancer(return_X_y=True)
    yield "breast cancer (569 x 30, continuous)", X, y, None
    X, y = make_classification(n_samples=1000, n_features=40, n_informative=6, n_redundant=6, random_state=0)
    yield "make_classification (1000 x 40, continuous)", X, y, None
    rng = np.random.default_rng(0)
    X = rng.random((1000, 30))
    yield "floats in [0, 1) (1000 x 30)", X, (X[:, 0] + X[:, 1] > 1).astype(int) + (X[:, 2] > 0.7), None
    X, y = load_digits(return_X_y=True)
    yield "digits (1797 x 64, integers 0 to 16)", X, y, None
    yield "digits, images of 7 weighing 10", X, y, np.where(y == 7, 10.0, 1.0)


def accuracy(selection, X, y, weights):
    model = make_pipeline(selection, StandardScaler(), LogisticRegression(max_iter=5000))
    fit_params = {} if weights is None else {f"{model.steps[0][0]}__sample_weight": weights}
    return cross_val_score(model, X, y, cv=5, fit_params=fit_params).mean()


def main() -> None:
    warnings.simplefilter("ignore")
    print("| data set | k | `WeightedFeatureSelector(k)` | `SelectKBest(mutual_info_classif, k=k)` | difference |")
    print("|---|---|---|---|---|")
    for name, X, y, weights in data_sets():
        for k in (5, 10):
            ours = accuracy(wi.WeightedFeatureSelector(k), X, y, weights)
            theirs = accuracy(SelectKBest(partial(mutual_info_classif, random_state=0), k=k), X, y, None)
            print(f"| {name} | {k} | {100 * ours:.1f}% | {100 * theirs:.1f}% | {100 * (ours - theirs):+.1f} |")


if __name__ == "__main__":
    main()

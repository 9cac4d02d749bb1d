"""A scikit-learn feature selector on the weighted selection."""
from __future__ import annotations

import numbers
import sys
import time
from typing import Any, Callable, NamedTuple, Optional, Union

import numpy as np
import sklearn.utils.validation as sklearn_validation
from numpy.typing import ArrayLike
from scipy import sparse
from sklearn.base import BaseEstimator
from sklearn.feature_selection import SelectorMixin
from sklearn.utils.validation import check_is_fitted

from . import _engine
from ._caller import warn_at_caller
from ._inputs import count_argument, encode_values, feature_matrix, progress_argument, refuse_non_finite
from ._jobs import worker_count
from ._problem import Selection, criterion_code
from ._selector_input import selector_input
from ._sparse_bins import bin_edges
from .binning import check_binning
from .selection import Criterion

# A floating-point y with more distinct values than this is taken as a continuous
# (regression) target and refused.
MAX_FLOAT_CLASSES = 20


class _Settings(NamedTuple):
    """The selector's parameters checked: the criterion's engine number, the binning, the
    tolerance, the verbosity and the progress callback."""

    code: int
    strategy: str
    n_bins: int
    tolerance: float
    verbose: int
    progress: Optional[Callable[[int, int, float], Any]]


def real_pick_positions(selection: Selection, criterion: str, threshold: float) -> np.ndarray:
    """The tolerance rule: which positions of a selection are real picks, those where the
    engine picked and, except for "mrmr" (whose scores may be negative), whose score is
    above threshold (tolerance times the classes' entropy in bits)."""
    real = selection.indices >= 0
    if criterion.lower() != "mrmr":
        real &= selection.scores > threshold
    return real


def _column_names(X: Any) -> Optional[np.ndarray]:
    """The column names of a DataFrame when they are all strings; None without names.
    TypeError for names that mix strings with other types, as scikit-learn refuses them."""
    columns = getattr(X, "columns", None)
    if columns is None or sparse.issparse(X):
        return None
    names = np.asarray(columns, dtype=object)
    kinds = {type(name) for name in names}
    if kinds and all(issubclass(kind, str) for kind in kinds):
        return names
    if any(issubclass(kind, str) for kind in kinds):
        listed = sorted(kind.__name__ for kind in kinds)
        raise TypeError(
            "Feature names are only supported if all input features have string names, but your input has "
            f"{listed} as feature name / column name types. Convert them all to strings, for example with "
            "X.columns = X.columns.astype(str)."
        )
    return None


def _check_input_features(estimator: "WeightedFeatureSelector", X: Any, num_features: int, reset: bool) -> None:
    """Records (reset) or checks the number of features and their names, through
    scikit-learn's public validate_data where it has one, else as it does."""
    validate_data = getattr(sklearn_validation, "validate_data", None)
    if validate_data is not None:
        validate_data(estimator, X, reset=reset, skip_check_array=True)
        return
    names = _column_names(X)
    name = type(estimator).__name__
    if reset:
        estimator.n_features_in_ = num_features
        if names is not None:
            estimator.feature_names_in_ = names
        elif hasattr(estimator, "feature_names_in_"):
            del estimator.feature_names_in_
        return
    fitted_names = getattr(estimator, "feature_names_in_", None)
    if fitted_names is not None and names is None:
        warn_at_caller(f"X does not have valid feature names, but {name} was fitted with feature names", UserWarning)
    elif fitted_names is None and names is not None:
        warn_at_caller(f"X has feature names, but {name} was fitted without feature names", UserWarning)
    elif fitted_names is not None and (len(fitted_names) != len(names) or np.any(fitted_names != names)):
        raise ValueError(
            "The feature names should match those that were passed during fit.\n"
            f"Feature names seen at fit time: {list(fitted_names)}\nFeature names given now: {list(names)}\n"
        )
    if num_features != estimator.n_features_in_:
        raise ValueError(
            f"X has {num_features} features, but {name} is expecting {estimator.n_features_in_} features as input."
        )


def _is_column(y: Any) -> bool:
    """Whether y has the shape (n, 1) of a column, as an array, a list of lists or a
    one-column DataFrame: scikit-learn's column_or_1d takes it as (n,), with a warning."""
    shape = y.shape if hasattr(y, "shape") else np.asarray(y, dtype=object).shape
    return len(shape) == 2 and shape[1] == 1


def _class_labels(y: Any) -> tuple[np.ndarray, np.ndarray]:
    """The classes (sorted) and each sample's class number, scikit-learn's conventions;
    ValueError for missing labels, a continuous target or one class."""
    if _is_column(y):
        y = sklearn_validation.column_or_1d(y, warn=True)
    encoded = encode_values(y, "y")
    missing = encoded.missing
    if missing is None and encoded.values.dtype.kind == "f":
        missing = np.isnan(encoded.values)
    if missing is not None and missing.any():
        raise ValueError(
            f"y has {int(missing.sum())} missing labels (NaN, None or pd.NA; the first in row "
            f"{int(np.flatnonzero(missing)[0])}): every sample needs a class"
        )
    values = np.asarray(y) if encoded.categorical else encoded.values
    if values.dtype.kind == "f" and not np.isfinite(values).all():
        raise ValueError("y holds infinite values: class labels must be finite")
    classes, codes = np.unique(values, return_inverse=True)
    if values.dtype.kind == "f" and classes.size > MAX_FLOAT_CLASSES:
        raise ValueError(
            f"Unknown label type: y looks continuous ({classes.size} distinct floating-point values), and the "
            "selection ranks features against class labels. Bin a continuous target first; labels that are "
            "classes can be given as integers or strings (for example y.astype(int))."
        )
    if classes.size < 2:
        raise ValueError(f"y holds one class only ({classes[0]!r}): no feature can tell classes apart")
    return classes, codes.astype(np.int32)


def _sample_weights(sample_weight: Any, num_samples: int) -> np.ndarray:
    if sample_weight is None:
        return np.ones(num_samples, dtype=np.float64)
    if isinstance(sample_weight, numbers.Number) and not isinstance(sample_weight, bool):
        return np.full(num_samples, float(sample_weight))
    encoded = encode_values(sample_weight, "sample_weight")
    if encoded.categorical:
        raise TypeError("sample_weight must hold numbers, got strings or categories")
    weights = np.ascontiguousarray(encoded.values, dtype=np.float64)
    if weights.shape[0] != num_samples:
        raise ValueError(f"sample_weight must hold one weight per sample ({num_samples}), got {weights.shape[0]}")
    refuse_non_finite(weights, "sample_weight", "give every sample a finite weight")
    return weights


def _states_of_pick(states: Any, feature: int) -> Optional[np.ndarray]:
    """The states a selection read for one feature, where this machine holds them."""
    if hasattr(states, "labels"):
        return np.asarray(states.labels(feature)[0])
    if isinstance(states, np.ndarray):
        return states[:, feature]
    if hasattr(states, "column_block"):
        return np.asarray(states.column_block(feature, feature + 1))[:, 0]
    return None


def _determines(states: Any, picks: list[int], labels: np.ndarray) -> bool:
    """Whether the picks, jointly, fix the class of every sample."""
    columns = [_states_of_pick(states, feature) for feature in picks]
    if not picks or any(column is None for column in columns):
        return False
    _, joint = np.unique(np.column_stack(columns), axis=0, return_inverse=True)
    joint = joint.reshape(-1)
    return np.unique(np.column_stack([joint, labels]), axis=0).shape[0] == np.unique(joint).size


def _is_data_frame(X: Any) -> bool:
    pandas = sys.modules.get("pandas")
    return pandas is not None and isinstance(X, pandas.DataFrame)


def _is_numeric(dtype: Any) -> bool:
    """Numbers or booleans, numpy's or pandas' nullable ones (categories are not)."""
    import pandas

    if isinstance(dtype, pandas.CategoricalDtype):
        return False
    return pandas.api.types.is_numeric_dtype(dtype) or pandas.api.types.is_bool_dtype(dtype)


def _output_container(estimator: Any) -> str:
    """What set_output asked transform to return: "default" or "pandas"."""
    try:
        from sklearn.utils._set_output import _get_output_config
    except ImportError:  # scikit-learn without set_output
        return "default"
    return _get_output_config("transform", estimator)["dense"]


def _refuse_missing_in_frame(frame: Any) -> None:
    """The refusals of missing, NaN and infinite values in a DataFrame, naming the
    column as fit does; only columns that hold one are read closely."""
    suspect = np.asarray(frame.isna().any(axis=0), dtype=bool)
    for j, dtype in enumerate(frame.dtypes):
        if not suspect[j] and isinstance(dtype, np.dtype) and dtype.kind == "f":
            suspect[j] = not np.isfinite(frame.iloc[:, j].to_numpy()).all()
    if not suspect.any():
        return
    features = feature_matrix(frame, "X", refuse_missing=True)
    for j in np.flatnonzero(suspect):
        column = features.block(int(j), int(j) + 1)[:, 0]
        refuse_non_finite(np.asarray(column), features.label(int(j)))


class WeightedFeatureSelector(SelectorMixin, BaseEstimator):
    """Greedy feature selection by weighted information, with sample weights.

    Selects features one position at a time against the class labels, every sample
    counted with its weight, by one of eight criteria (see :func:`weightedinfo.select`
    for what each score means). Continuous columns are binned first; the class
    labels may be of any type.

    Parameters
    ----------
    n_features_to_select : int, float or "all", default=10
        How many positions to fill: a count, a fraction in (0, 1] of the features
        (at least one), or "all" to rank every feature. A count above the number of
        features ranks every feature (with a warning).
    criterion : {"jmi", "cmim", "disr", "condmi", "mim", "mrmr", "jmim", "njmim"}, default="jmi"
        The selection criterion, in any letter case.
    n_jobs : int or None, default=1
        Threads that learn and apply the bins, score the candidates and compute
        ``scores_`` (-1: every core; never more than the cores and the features).
        The answer is bit for bit the same for every value.
    binning : {"auto", "quantile", "uniform", "none"}, default="auto"
        How columns become states, learnt in ``fit``. ``"auto"`` keeps columns of
        whole numbers (integers, booleans, categories, floats such as 3.0) with at
        most ``max(n_bins, sqrt(n_samples))`` distinct values and cuts every other
        column into ``n_bins`` bins of about equal counts (equal values share a
        bin); ``"quantile"`` and ``"uniform"`` (bins of equal
        width) cut every numeric column, integers included; with all three, a
        column with at most ``n_bins`` distinct values gets a state per value.
        ``"none"`` reads every value's floor as its state, as
        :func:`weightedinfo.select` does. String and categorical columns are never
        cut. An integer column of many distinct values (ages, prices) is cut too
        under ``"auto"``: a state per value would gain mutual information by
        chance on few samples.
    n_bins : int, default=10
        The most states a binned column gets (2 to 2147483647).
    tolerance : float, default=1e-10
        Relative to the plain entropy H(y) of the classes: a position whose score
        is at most ``tolerance * H(y)`` adds no information and is no real pick
        (the scores of criteria that should reach exactly 0 can stop at rounding
        noise such as 1e-15 instead). Not applied to "mrmr", whose scores may be
        negative.
    verbose : int, default=0
        When above 0, ``fit`` prints what it does on one clock that starts with
        it: the binning (columns binned and kept), each position as it is decided
        (position, feature, score), then the scores, each with the seconds so far.
    progress : callable, optional
        Called by ``fit`` as ``progress(position, feature, score)`` once each
        position is decided (feature -1 for a position without a pick); an
        exception it raises ends ``fit``.

    Attributes
    ----------
    selected_features_ : ndarray of int
        The selected column indices in order of selection. Only real picks are
        kept: the first position that adds no information (see ``tolerance``)
        ends the list, so it may be shorter than asked (with a warning).
    selection_scores_ : ndarray of float64
        The score with which each of ``selected_features_`` was selected.
    scores_ : ndarray of float64 of shape (n_features_in_,)
        Every feature's weighted mutual information I_w(X_j;y) with the classes,
        in bits, on its binned states.
    classes_ : ndarray
        The class labels, sorted.
    bin_edges_ : list of ndarray or None
        For each column, None when its values are used as they are, else the cuts:
        a value's state is the number of cuts at or below it.
    n_features_in_ : int
        Number of features seen during fit.
    feature_names_in_ : ndarray of str
        Names of the features seen during fit, when X has string column names
        (a pandas DataFrame).

    Notes
    -----
    X may be a numpy array (any numeric dtype, read in place when no column needs
    bins), a pandas DataFrame with numeric, boolean, string, object or categorical
    columns (strings are numbered in sorted order, categoricals by their
    categories' order), or a scipy.sparse matrix or array (binned and selected
    as sparse columns, with no dense block: formats other than CSC are converted
    to CSC once, a copy of the stored entries). Missing values (NaN, None, pd.NA)
    and infinite values raise ValueError naming the column; a numpy masked array
    with masked values raises TypeError (its mask is not read: fill the masked
    values in first). y follows scikit-learn's conventions: labels of
    any type (strings, integers, floats such as 0.2 and 0.7, booleans,
    categories), sorted into ``classes_``; a floating-point y with more than 20
    distinct values is taken as a continuous target and refused.

    A weight is not a count: a sample of weight 2 is not two samples (each cell's
    probability is the share of the samples in it, multiplied by the mean weight of
    those samples), and a weight of 0 does not remove a sample.

    Examples
    --------
    >>> from sklearn.datasets import load_breast_cancer
    >>> X, y = load_breast_cancer(return_X_y=True)
    >>> selector = WeightedFeatureSelector(n_features_to_select=5).fit(X, y)
    >>> selector.transform(X).shape
    (569, 5)
    >>> bool((selector.selection_scores_ > 0).all())
    True
    """

    def __init__(
        self,
        n_features_to_select: Union[int, float, str] = 10,
        criterion: Criterion = "jmi",
        n_jobs: Optional[int] = 1,
        *,
        binning: str = "auto",
        n_bins: int = 10,
        tolerance: float = 1e-10,
        verbose: int = 0,
        progress: Optional[Callable[[int, int, float], Any]] = None,
    ):
        self.n_features_to_select = n_features_to_select
        self.criterion = criterion
        self.n_jobs = n_jobs
        self.binning = binning
        self.n_bins = n_bins
        self.tolerance = tolerance
        self.verbose = verbose
        self.progress = progress

    def _requested_count(self, num_features: int) -> int:
        requested = self.n_features_to_select
        if isinstance(requested, str):
            if requested.lower() != "all":
                raise ValueError(f'n_features_to_select must be a count, a fraction or "all", got {requested!r}')
            return num_features
        if isinstance(requested, (float, np.floating)):
            if not 0 < requested <= 1:
                raise ValueError(
                    f"n_features_to_select as a fraction must lie in (0, 1], got {requested}; give a count as an int"
                )
            return max(1, int(requested * num_features))
        try:
            count = count_argument(requested, "n_features_to_select")
        except TypeError:
            raise TypeError(
                f'n_features_to_select must be an integer, a fraction or "all", got {requested!r}'
            ) from None
        if count < 1:
            raise ValueError(f"n_features_to_select must be at least 1, got {count}")
        if count > num_features:
            warn_at_caller(
                f"n_features_to_select={count} is above the {num_features} features of X: every feature is ranked",
                UserWarning,
            )
            return num_features
        return count

    def _tolerance(self) -> float:
        tolerance = self.tolerance
        if isinstance(tolerance, (bool, np.bool_)) or not isinstance(tolerance, numbers.Real):
            raise TypeError(f"tolerance must be a real number, got {tolerance!r}")
        if not 0 <= tolerance < np.inf:
            raise ValueError(f"tolerance must be 0 or more and finite, got {tolerance}")
        return float(tolerance)

    def fit(self, X: ArrayLike, y: ArrayLike, sample_weight: Optional[ArrayLike] = None) -> "WeightedFeatureSelector":
        """Bin the columns of X and select features against y.

        Parameters
        ----------
        X : array-like, DataFrame or sparse matrix of shape (n_samples, n_features)
            Training features: numbers, strings or categories, with no missing or
            infinite values.
        y : array-like of shape (n_samples,) or (n_samples, 1)
            Class labels of any type; a column (an array, a list of lists or a
            one-column DataFrame) is read as its labels, with a
            DataConversionWarning, as scikit-learn reads it.
        sample_weight : array-like of shape (n_samples,), optional
            One weight per sample, used as given (not normalised, any sign); every
            weight 1 when omitted. A weight is not a count, and a weight of 0 does
            not remove a sample: it still counts in the probabilities.

        Returns
        -------
        self : WeightedFeatureSelector
            The fitted selector.

        Raises
        ------
        ValueError
            For wrong shapes or lengths, missing, NaN or infinite values, a
            continuous target, class labels of one class only, or a parameter out
            of range.
        TypeError
            For values that are neither numbers nor categories, or a parameter of
            the wrong type.

        Warns
        -----
        UserWarning
            When fewer features are selected than asked for, saying why.
        """
        started = time.perf_counter()
        settings = self._checked_settings()
        source = selector_input(X)
        num_samples, num_features = source.features.shape
        _check_input_features(self, X, num_features, reset=True)
        workers = worker_count(self.n_jobs, work=num_features)
        k = self._requested_count(num_features)
        classes, labels = self._class_labels_of(y, num_samples)
        weights = _sample_weights(sample_weight, num_samples)
        bins = source.learn_bins(strategy=settings.strategy, n_bins=settings.n_bins, workers=workers)
        states = source.binned(bins)
        name = type(self).__name__
        if settings.verbose > 0:
            binned = sum(not column.kept for column in bins)
            print(
                f"[{name}] binning: {binned} of {num_features} columns binned, {num_features - binned} kept as "
                f"they are, {time.perf_counter() - started:.2f} s",
                flush=True,
            )
        selection = source.select(
            states,
            labels=labels,
            k=k,
            code=settings.code,
            weights=weights,
            workers=workers,
            progress=self._position_report(k, source.features.names, settings, started),
        )
        picked = self._real_picks(
            selection,
            k,
            settings.tolerance * _engine.class_entropy(labels),
            lambda picked: _determines(states, selection.indices[:picked].tolist(), labels),
        )
        self.scores_ = source.feature_scores(states, labels=labels, weights=weights, workers=workers)
        if settings.verbose > 0:
            print(
                f"[{name}] scores of the {num_features} features: {time.perf_counter() - started:.2f} s",
                flush=True,
            )
        self.selected_features_ = selection.indices[:picked].astype(np.intp)
        self.selection_scores_ = selection.scores[:picked].copy()
        self.classes_ = classes
        self.bin_edges_ = bin_edges(bins)
        return self

    def _checked_settings(self) -> _Settings:
        """The parameters that do not depend on the data, checked before X is read;
        ValueError or TypeError naming the parameter."""
        code = criterion_code(self.criterion)
        strategy, n_bins = check_binning(self.binning, self.n_bins)
        tolerance = self._tolerance()
        if not isinstance(self.verbose, numbers.Integral):
            raise TypeError(f"verbose must be an integer (or a bool), got {self.verbose!r}")
        return _Settings(code, strategy, n_bins, tolerance, int(self.verbose), progress_argument(self.progress))

    def _class_labels_of(self, y: Any, num_samples: int) -> tuple[np.ndarray, np.ndarray]:
        """The classes and each sample's class number (see _class_labels), one per sample."""
        if y is None:
            raise ValueError(
                f"{type(self).__name__} requires y to be passed, but the target y is None: the selection ranks "
                "features against class labels"
            )
        classes, labels = _class_labels(y)
        if labels.shape[0] != num_samples:
            raise ValueError(f"y must hold one class label per sample of X ({num_samples}), got {labels.shape[0]}")
        return classes, labels

    def _position_report(
        self, k: int, names: Optional[np.ndarray], settings: _Settings, started: float
    ) -> Optional[Callable[[int, int, float], None]]:
        """What the engine calls once each position is decided: the verbose line (seconds
        since started) and the progress callback; None when neither is asked for."""
        if settings.verbose <= 0 and settings.progress is None:
            return None

        def report(position: int, feature: int, score: float) -> None:
            if settings.verbose > 0:
                picked = "no pick" if feature < 0 else f"feature {feature}"
                if feature >= 0 and names is not None:
                    picked += f" ({names[feature]!r})"
                print(
                    f"[{type(self).__name__}] position {position + 1} of {k}: {picked}, score {score:.6g}, "
                    f"{time.perf_counter() - started:.2f} s",
                    flush=True,
                )
            if settings.progress is not None:
                settings.progress(position, feature, score)

        return report

    def _real_picks(self, selection: Selection, k: int, threshold: float, determined: Callable[[int], bool]) -> int:
        """How many of the first positions are real picks under the tolerance rule, with a
        UserWarning saying why the rest are not when there are fewer than k (for CondMI,
        whose condition is every pick, whether ``determined(picked)``: the picks fix the class)."""
        real = real_pick_positions(selection, self.criterion, threshold)
        picked = int(np.argmin(real)) if not real.all() else k
        if picked < k and picked > 0 and self.criterion.lower() == "condmi" and determined(picked):
            warn_at_caller(
                f"{self.criterion} selected {picked} of the {k} features asked for: the {picked} picks already "
                "determine the class on the training data (H_w(y | picks) = 0: each combination of their states "
                "holds one class), so no other feature adds information given them; fewer bins (n_bins) or "
                'another criterion (such as "jmi" or "cmim") give more picks',
                UserWarning,
            )
        elif picked < k:
            why = (
                f"no candidate scores above 0 at position {picked + 1}"
                if selection.indices[picked] < 0
                else f"position {picked + 1} scores {selection.scores[picked]:.3g}, at most the tolerance "
                f"({threshold:.3g} = tolerance * H(y))"
            )
            warn_at_caller(
                f"{self.criterion} selected {picked} of the {k} features asked for: the features left add no "
                f"information ({why})",
                UserWarning,
            )
        return picked

    def _get_support_mask(self) -> np.ndarray:
        check_is_fitted(self)
        mask = np.zeros(self.n_features_in_, dtype=bool)
        mask[self.selected_features_] = True
        return mask

    def transform(self, X: ArrayLike) -> Any:
        """The selected columns of X, with their values as given (not binned).

        Parameters
        ----------
        X : array-like, DataFrame or sparse matrix of shape (n_samples, n_features_in_)
            Features with the columns seen in ``fit``.

        Returns
        -------
        ndarray, DataFrame or sparse matrix of shape (n_samples, n_selected_features)
            The selected columns in their original order. A sparse matrix stays
            sparse; a numpy array gives a slice of its columns (same dtype). A
            DataFrame gives, with pandas output (``set_output(transform="pandas")``),
            the slice of its columns, with their dtypes and its index; with the
            default output, an array of the columns' common dtype when they share one,
            float64 when they are numbers (or booleans) of different types, and an
            object array when one of them holds strings, objects or categories.
        """
        check_is_fitted(self)
        if _is_data_frame(X):
            return self._transform_frame(X)
        features = feature_matrix(X, "X", refuse_missing=True)
        _check_input_features(self, X, features.shape[1], reset=False)
        for begin, end, block in features.blocks():
            for offset in range(end - begin):
                refuse_non_finite(np.asarray(block[:, offset]), features.label(begin + offset))
        mask = self._support_with_warning()
        if sparse.issparse(X):
            matrix = X if X.format in ("csr", "csc") else X.tocsr()
            return matrix[:, np.flatnonzero(mask)]
        if features.array is not None:
            return features.array[:, mask]
        return np.asarray(X, dtype=object)[:, mask]

    def _support_with_warning(self) -> np.ndarray:
        mask = self.get_support()
        if not mask.any():
            warn_at_caller(
                "No features were selected: either the data is too noisy or the selection test too strict.",
                UserWarning,
            )
        return mask

    def _transform_frame(self, frame: Any) -> Any:
        """transform of a DataFrame: its selected columns as they are for pandas output,
        else as one array (see transform)."""
        _check_input_features(self, frame, frame.shape[1], reset=False)
        _refuse_missing_in_frame(frame)
        selected = frame.iloc[:, np.flatnonzero(self._support_with_warning())]
        if _output_container(self) != "default":
            return selected
        dtypes = list(selected.dtypes)
        if len({str(dtype) for dtype in dtypes}) == 1 and isinstance(dtypes[0], np.dtype) and dtypes[0].kind != "O":
            return selected.to_numpy(dtype=dtypes[0])
        if dtypes and all(_is_numeric(dtype) for dtype in dtypes):
            return selected.to_numpy(dtype=np.float64)
        return selected.to_numpy(dtype=object)

    def _more_tags(self) -> dict[str, Any]:
        # The selection ranks features against class labels, so y is required; missing
        # and infinite values are refused rather than lumped into one state. Every
        # common check applies: check_sample_weights_invariance passes with
        # kind="zeros" too, because its data has fewer features than the default
        # n_features_to_select, although a sample of weight 0 is not the same as a
        # sample left out (it still counts in the probabilities).
        return {"requires_y": True, "allow_nan": False, "X_types": ["2darray", "sparse"]}

    def __sklearn_tags__(self):
        # The same tags for scikit-learn 1.6 and later, which reads them here instead.
        tags = super().__sklearn_tags__()
        tags.target_tags.required = True
        tags.input_tags.allow_nan = False
        tags.input_tags.sparse = True
        return tags

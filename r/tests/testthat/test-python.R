# The R and Python packages alike: the measures and distributions of seeded variables
# under the six kinds of weights, and the picks and score bits of every criterion on
# the data sets of the README. Runs where WEIGHTEDINFO_PYTHON names a Python
# with the weightedinfo package and scikit-learn (scripts/test-all.sh sets it).

python_side <- '
import sys
from pathlib import Path
import numpy as np
from sklearn.datasets import load_breast_cancer, load_digits
import weightedinfo as wi

folder = Path(sys.argv[1])
rng = np.random.default_rng(7)
cancer_X, cancer_y = load_breast_cancer(return_X_y=True)
digits_X, digits_y = load_digits(return_X_y=True)
floats_X = rng.random((1000, 30))
floats_y = (floats_X[:, 3] + floats_X[:, 7] + rng.normal(0, 0.3, 1000) > 1).astype(int)
sets = {
    "cancer": (cancer_X, cancer_y, np.where(cancer_y == 0, 3.0, 1.0)),
    "digits": (digits_X, digits_y, np.ones(digits_y.shape[0])),
    "digits7": (digits_X, digits_y, np.where(digits_y == 7, 10.0, 1.0)),
    "floats": (floats_X, floats_y, rng.uniform(0.5, 2.0, 1000)),
}
measures = ("entropy", "joint_entropy", "conditional_entropy", "mutual_information",
            "conditional_mutual_information")
arity = (1, 2, 2, 2, 3)
kinds = ("ones", "random", "zero", "negative", "nan", "inf")
case = 0
for n in (1, 2, 7, 100, 2000):
    for kind in kinds:
        columns = rng.integers(0, 10, (n, 3)).astype(np.int32)
        w = {"ones": np.ones(n), "random": rng.uniform(0.1, 5.0, n), "zero": np.zeros(n),
             "negative": rng.uniform(-2.0, 3.0, n), "nan": rng.uniform(0.1, 5.0, n),
             "inf": rng.uniform(0.1, 5.0, n)}[kind]
        if kind == "nan":
            w[n // 2] = np.nan
        if kind == "inf":
            w[0] = np.inf
        columns.ravel(order="F").tofile(folder / f"measure{case}.columns")
        w.tofile(folder / f"measure{case}.w")
        answers = [getattr(wi, measure)(*columns.T[:count], weights=w) for measure, count in zip(measures, arity)]
        single = wi.distribution(columns[:, 0], w)
        joint = wi.joint_distribution(columns[:, 0], columns[:, 1], w)
        np.concatenate([answers, single.probabilities, single.mean_weights, joint.joint_probabilities,
                        joint.joint_mean_weights]).tofile(folder / f"measure{case}.answers")
        (folder / f"measure{case}.sizes").write_text(f"{n} {single.num_states} {joint.num_joint_states}")
        case += 1
for name, (X, y, w) in sets.items():
    np.asfortranarray(X, dtype=np.float64).ravel(order="F").tofile(folder / f"{name}.X")
    (folder / f"{name}.shape").write_text(f"{X.shape[0]} {X.shape[1]}")
    y.astype(np.int32).tofile(folder / f"{name}.y")
    w.tofile(folder / f"{name}.w")
    for criterion in ("cmim", "jmi", "disr", "condmi", "mim", "mrmr", "jmim", "njmim"):
        selector = wi.WeightedFeatureSelector(10, criterion=criterion).fit(X, y, sample_weight=w)
        (selector.selected_features_ + 1).astype(np.int32).tofile(folder / f"{name}.{criterion}.selection")
        selector.selection_scores_.tofile(folder / f"{name}.{criterion}.score")
'

test_that("the R and Python packages measure, pick and score alike, bit for bit", {
  python <- Sys.getenv("WEIGHTEDINFO_PYTHON")
  skip_if(!nzchar(python), "WEIGHTEDINFO_PYTHON is not set")
  folder <- tempfile("python-")
  dir.create(folder)
  on.exit(unlink(folder, recursive = TRUE))
  script <- file.path(folder, "select.py")
  writeLines(python_side, script)
  status <- system2(python, c(script, folder), stdout = FALSE, stderr = FALSE)
  expect_identical(status, 0L)
  read <- function(file, what, n) readBin(file.path(folder, file), what, n, size = if (what == "integer") 4L else 8L)
  # Seeded states 0..9 of 1 to 2000 samples under the six kinds of weights: the five
  # measures and both distributions.
  for (case in 0:29) {
    sizes <- scan(file.path(folder, sprintf("measure%d.sizes", case)), quiet = TRUE)
    n <- sizes[1L]
    columns <- matrix(read(sprintf("measure%d.columns", case), "integer", 3L * n), n, 3L)
    w <- read(sprintf("measure%d.w", case), "double", n)
    single <- distribution(columns[, 1L], w)
    joint <- joint_distribution(columns[, 1L], columns[, 2L], w)
    ours <- c(entropy(columns[, 1L], w), joint_entropy(columns[, 1L], columns[, 2L], w),
              conditional_entropy(columns[, 1L], columns[, 2L], w),
              mutual_information(columns[, 1L], columns[, 2L], w),
              conditional_mutual_information(columns[, 1L], columns[, 2L], columns[, 3L], w),
              single$probability, single$mean_weight, joint$probability, joint$mean_weight)
    expect_bits(ours, read(sprintf("measure%d.answers", case), "double", length(ours) + 1L),
                label = sprintf("measures of case %d", case))
  }
  for (name in c("cancer", "digits", "digits7", "floats")) {
    shape <- scan(file.path(folder, paste0(name, ".shape")), quiet = TRUE)
    X <- matrix(read(paste0(name, ".X"), "double", prod(shape)), shape[1L], shape[2L])
    y <- read(paste0(name, ".y"), "integer", shape[1L])
    w <- read(paste0(name, ".w"), "double", shape[1L])
    for (criterion in c("cmim", "jmi", "disr", "condmi", "mim", "mrmr", "jmim", "njmim")) {
      answer <- suppressWarnings(select_features(X, y, 10, criterion, weights = w))
      label <- paste(name, criterion)
      expect_identical(unname(answer$selection), read(paste(name, criterion, "selection", sep = "."), "integer", 10L),
                       label = label)
      expect_bits(unname(answer$score), read(paste(name, criterion, "score", sep = "."), "double", 10L),
                  label = label)
    }
  }
})

python_sparse_side <- '
import sys
import warnings
from pathlib import Path
import numpy as np
import scipy.sparse
import weightedinfo as wi

warnings.simplefilter("ignore")
folder = Path(sys.argv[1])
rng = np.random.default_rng(11)
n, m = 800, 40
densities = np.r_[0.0, 1.0, 0.3, rng.choice([0.005, 0.02, 0.05, 0.15], m - 3)]
columns = []
for j, density in enumerate(densities):
    rows = np.sort(rng.choice(n, int(round(density * n)), replace=False))
    values = np.round(rng.exponential(1.0, rows.size), 3) + 0.001
    if j % 7 == 3:
        values -= 1.0
    columns.append(scipy.sparse.csc_matrix((values, (rows, np.zeros(rows.size, int))), shape=(n, 1)))
X = scipy.sparse.hstack(columns, format="csc")
X.sort_indices()
y = ((X[:, 4].toarray().ravel() > 0).astype(int) + (X[:, 9].toarray().ravel() > 0.5) + rng.integers(0, 2, n)).astype(np.int32)
w = rng.uniform(0.2, 3.0, n)
X.indptr.astype(np.int32).tofile(folder / "indptr")
X.indices.astype(np.int32).tofile(folder / "indices")
X.data.tofile(folder / "data")
y.tofile(folder / "y")
w.tofile(folder / "w")
for weighting, weights in (("ones", np.ones(n)), ("random", w)):
    for criterion in ("cmim", "jmi", "disr", "condmi", "mim", "mrmr", "jmim", "njmim"):
        selector = wi.WeightedFeatureSelector(8, criterion=criterion).fit(X, y, sample_weight=weights)
        (selector.selected_features_ + 1).astype(np.int32).tofile(folder / f"{weighting}.{criterion}.selection")
        selector.selection_scores_.tofile(folder / f"{weighting}.{criterion}.score")
        floors = wi.select(X, y, 8, criterion, weights=weights)
        picked = floors.indices >= 0
        (floors.indices[picked] + 1).astype(np.int32).tofile(folder / f"{weighting}.{criterion}.floor.selection")
        floors.scores[picked].tofile(folder / f"{weighting}.{criterion}.floor.score")
    binned = wi.discretize(X, strategy="auto")
    np.concatenate([wi.mutual_information_scores(binned, y, weights=weights),
                    wi.conditional_mutual_information_scores(binned, y, y % 2, weights=weights)]).tofile(folder / f"{weighting}.scores")
discretized = wi.discretize(X, n_bins=5, strategy="quantile")
discretized.indptr.astype(np.int32).tofile(folder / "discretized.indptr")
discretized.indices.astype(np.int32).tofile(folder / "discretized.indices")
discretized.data.astype(np.float64).tofile(folder / "discretized.data")
'

test_that("the R and Python packages read the same sparse matrix alike, bit for bit", {
  python <- Sys.getenv("WEIGHTEDINFO_PYTHON")
  skip_if(!nzchar(python), "WEIGHTEDINFO_PYTHON is not set")
  skip_if_not_installed("Matrix")
  folder <- tempfile("python-sparse-")
  dir.create(folder)
  on.exit(unlink(folder, recursive = TRUE))
  script <- file.path(folder, "sparse.py")
  writeLines(python_sparse_side, script)
  expect_identical(system2(python, c(script, folder), stdout = FALSE, stderr = FALSE), 0L)
  read <- function(file, what, n = 1e7L) {
    readBin(file.path(folder, file), what, n, size = if (what == "integer") 4L else 8L)
  }
  n <- 800L
  p <- read("indptr", "integer")
  X <- new("dgCMatrix", i = read("indices", "integer"), p = p, x = read("data", "double"),
           Dim = c(n, length(p) - 1L))
  y <- read("y", "integer")
  for (weighting in c("ones", "random")) {
    w <- if (weighting == "ones") NULL else read("w", "double")
    for (criterion in c("cmim", "jmi", "disr", "condmi", "mim", "mrmr", "jmim", "njmim")) {
      for (binning in c("auto", "none")) {
        answer <- suppressWarnings(select_features(X, y, 8, criterion, weights = w, binning = binning))
        stem <- paste(c(weighting, criterion, if (binning == "none") "floor"), collapse = ".")
        label <- paste(weighting, criterion, binning)
        expect_identical(unname(answer$selection), read(paste0(stem, ".selection"), "integer"),
                         label = label)
        expect_bits(unname(answer$score), read(paste0(stem, ".score"), "double"), label = label)
      }
    }
    expect_bits(c(mi_scores(X, y, weights = w), cmi_scores(X, y, y %% 2L, weights = w)),
                read(paste0(weighting, ".scores"), "double"), label = weighting)
  }
  discretized <- discretize(X, n_bins = 5)
  expect_identical(discretized@p, read("discretized.indptr", "integer"))
  expect_identical(discretized@i, read("discretized.indices", "integer"))
  expect_bits(discretized@x, read("discretized.data", "double"))
})

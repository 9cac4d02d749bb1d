# Weighted greedy feature selection and every feature's score.

criterion_codes <- c(cmim = 0L, jmi = 1L, disr = 2L, condmi = 3L, mim = 4L, mrmr = 5L,
                     jmim = 6L, njmim = 7L)

binnings <- c("auto", "quantile", "uniform", "none")

# The checked problem of a selection or of the scores: features, class codes, weights
# and the number of threads.
selection_problem <- function(X, Y, weights, threads, binning, n_bins, call) {
  binning <- choice_argument(binning, "binning", binnings, call)
  n_bins <- count_argument(n_bins, "n_bins", 2, .Machine$integer.max, call)
  threads <- count_argument(threads, "threads", 1, Inf, call)
  features <- feature_input(X, binning, n_bins, call)
  list(features = features, classes = class_codes(Y, features$n, call),
       weights = weights_of(weights, features$n, call), threads = threads)
}

feature_result <- function(result, features, call) {
  if (inherits(result, "weightedinfo_failure") && result$reason == "missing") {
    missing <- logical(result$row)
    missing[result$row] <- TRUE
    refuse_missing_column(missing, features$names, result$where, call)
  }
  if (inherits(result, "weightedinfo_failure") && result$reason == "malformed") {
    refuse_malformed_column(features$names, result$where, call)
  }
  if (inherits(result, "weightedinfo_failure") && result$reason == "infinite") {
    abort(sprintf("`X` holds an infinite value in %s, row %d, which cannot be binned",
                  column_label(features$names, result$where), result$row),
          argument = "X", call = call)
  }
  engine_result(result, function(j) sprintf("`X`, %s", column_label(features$names, j)),
                argument = "X", call = call)
}

#' Select features by a weighted information criterion
#'
#' Greedy selection of `k` columns of `X` against the classes `Y` under per-sample
#' weights. The first position takes the column with the highest weighted mutual
#' information I_w(X;Y) with the classes; with S the picks so far, a later
#' position takes the column with the highest
#'
#' * `"mim"`: I_w(X;Y) (the `k` highest);
#' * `"cmim"`: smallest I_w(X;Y|S) over the picks;
#' * `"jmi"`: sum over the picks of I_w(X,S;Y);
#' * `"disr"`: sum over the picks of I_w(X,S;Y) / H_w(X,S,Y);
#' * `"condmi"`: I_w(X;Y | all picks), stopping when no column scores above 0;
#' * `"mrmr"`: I_w(X;Y) minus the mean over the picks of I_w(X;S);
#' * `"jmim"`: smallest over the picks of I_w(X,S;Y);
#' * `"njmim"`: smallest over the picks of I_w(X,S;Y) / H_w(X,S,Y).
#'
#' Among equal scores the first column wins. The answer is the same, bit for bit,
#' for every number of threads.
#'
#' How columns become states: factor columns by their levels, character columns by
#' their sorted distinct values, logical and integer columns as they are; double
#' columns are binned by `binning` (see [discretize()], whose `"auto"` is the
#' default here), or read by the floor rule (a value's state is its floor) with
#' `binning = "none"`.
#'
#' Sparse input: a `Matrix::dgCMatrix` is read in place as the engine's sparse
#' columns (any other sparse matrix of the Matrix package, triplet, row-compressed,
#' logical, pattern or symmetric, is converted to a `dgCMatrix` once first). Each column is binned from its stored entries alone (zero counted once
#' for every row not stored, so the cuts are those of the dense column) and held as
#' the rows whose state is not zero's, with their states: 5 bytes per such row (8
#' beyond 256 states), or, when a quarter of its rows or more hold a state other than
#' zero's, one byte per row (4 beyond 256 states). No dense copy of the matrix, or of
#' a column kept sparse, is made, and the answers are those of the dense matrix, bit
#' for bit.
#'
#' @param X The features: a data frame (factor, character, logical, integer and
#'   double columns, mixed), a numeric, integer or logical matrix, or a sparse
#'   matrix of the Matrix package (see "Sparse input"); no `NA`.
#' @param Y The classes, one per row of `X`: a factor, character, logical or
#'   integer vector (a double vector of at most 20 distinct values is taken as
#'   classes; one of more is refused as continuous).
#' @param k How many positions to fill, 1 to `ncol(X)`.
#' @param criterion One of `"jmi"`, `"cmim"`, `"disr"`, `"condmi"`, `"mim"`,
#'   `"mrmr"`, `"jmim"`, `"njmim"`.
#' @param weights One weight per sample, used as given; every weight 1 when
#'   `NULL`. `NA` is refused; a `NaN` weight makes every score `NaN`, and then no
#'   position has a pick.
#' @param threads Worker threads that prepare the columns and score the candidates
#'   (1 or more; no more work than there are cores and columns). They start with
#'   the first call that needs them and wait for the next call between calls.
#' @param binning `"auto"`, `"quantile"`, `"uniform"` or `"none"`: how double
#'   columns become states.
#' @param n_bins The most states a binned column gets, at least 2.
#' @return A list: `selection`, the column numbers of the picks (1-based) in order
#'   of selection, named by the columns of `X`; `score`, the score with which each
#'   was picked (bits, except for `"disr"` and `"njmim"`, whose scores are ratios),
#'   named the same. When a position finds no pick the list ends there, with a
#'   warning saying why.
#' @section Errors: A `weightedinfo_error` naming the argument: a wrong type, shape
#'   or length, `k`, `threads` or `n_bins` out of range, an unknown criterion or
#'   binning, `NA` in `X`, `Y` or `weights` (naming the column and its first row),
#'   a continuous or one-class `Y`, a malformed `dgCMatrix` (slots that disagree,
#'   or a column whose row numbers do not ascend); the engine's refusal of a column
#'   that spans too many states (class `weightedinfo_engine_error`, naming the
#'   column). Ctrl-C
#'   stops the call within a few hundredths of a second (the engine asks between
#'   blocks of columns or samples and between candidates) as an R interrupt, and
#'   the memory it held is released.
#' @examples
#' X <- data.frame(a = c(0, 1, 0, 1, 0, 1), b = c(1, 1, 0, 0, 1, 1),
#'                 c = c(0, 1, 1, 0, 1, 0))
#' Y <- factor(c("no", "yes", "no", "yes", "no", "yes"))
#' select_features(X, Y, 2, "jmi")
#' select_features(X, Y, 2, "mrmr", weights = c(1, 1, 1, 1, 1, 5), threads = 2)
#' if (requireNamespace("Matrix", quietly = TRUE)) {
#'   S <- Matrix::Matrix(as.matrix(X), sparse = TRUE)
#'   select_features(S, Y, 2, "jmi")
#' }
#' @export
select_features <- function(X, Y, k, criterion = "jmi", weights = NULL, threads = 1,
                            binning = "auto", n_bins = 10) {
  call <- sys.call()
  criterion <- choice_argument(criterion, "criterion", names(criterion_codes), call)
  problem <- selection_problem(X, Y, weights, threads, binning, n_bins, call)
  features <- problem$features
  k <- count_argument(k, "k", 1, features$m, call)
  result <- feature_result(.wi_select(features, problem$classes, problem$weights, k,
                                      criterion_codes[[criterion]], problem$threads),
                           features, call)
  picked <- if (all(result$picked)) k else which(!result$picked)[1L] - 1L
  if (picked < k) {
    warning(warning_condition(sprintf(
      paste0("%s selected %d of the %d features asked for: the features left add no ",
             "information (no candidate scores above 0 at position %d)"),
      criterion, picked, k, picked + 1L), call = call))
  }
  kept <- seq_len(picked)
  selection <- result$indices[kept] + 1L
  names <- if (is.null(features$names)) NULL else features$names[selection]
  list(selection = stats::setNames(selection, names),
       score = stats::setNames(result$scores[kept], names))
}

warning_condition <- function(message, call) {
  structure(class = c("weightedinfo_warning", "warning", "condition"),
            list(message = message, call = call))
}

#' Every feature's weighted mutual information with the classes
#'
#' `mi_scores()` is I_w(X_j;Y) of every column j of `X`, `cmi_scores()`
#' I_w(X_j;Y|Z), in bits: each the same bits as [mutual_information()] and
#' [conditional_mutual_information()] on the column's states. The columns become
#' states as [select_features()] makes them.
#'
#' @inheritParams select_features
#' @param Z The condition, one value per row of `X`: a factor, character, logical,
#'   integer or double vector (doubles by the floor rule).
#' @param ... Passed to `mi_scores()`'s arguments: `weights`, `threads`, `binning`,
#'   `n_bins`.
#' @return A double vector, one score per column of `X`, named by the columns.
#' @section Errors: As for [select_features()].
#' @examples
#' X <- data.frame(a = c(0, 1, 0, 1), b = c(1, 1, 0, 0))
#' mi_scores(X, c(0L, 1L, 0L, 1L))
#' cmi_scores(X, c(0L, 1L, 0L, 1L), Z = c(0, 0, 1, 1))
#' @export
mi_scores <- function(X, Y, weights = NULL, threads = 1, binning = "auto", n_bins = 10) {
  call <- sys.call()
  scores(X, Y, NULL, FALSE, weights, threads, binning, n_bins, call)
}

#' @rdname mi_scores
#' @export
cmi_scores <- function(X, Y, Z, ...) {
  call <- sys.call()
  scores_with_condition(X, Y, Z, call, ...)
}

scores_with_condition <- function(X, Y, Z, call, weights = NULL, threads = 1, binning = "auto",
                                  n_bins = 10) {
  scores(X, Y, Z, TRUE, weights, threads, binning, n_bins, call)
}

scores <- function(X, Y, Z, conditional, weights, threads, binning, n_bins, call) {
  problem <- selection_problem(X, Y, weights, threads, binning, n_bins, call)
  features <- problem$features
  given <- NULL
  if (conditional) {
    condition <- variable_of(Z, "Z", call)
    if (length(condition$values) != features$n) {
      abort(sprintf("`Z` must hold one value per sample of `X` (%d), not %d", features$n,
                    length(condition$values)), argument = "Z", call = call)
    }
    given <- condition$values
  }
  result <- feature_result(.wi_scores(features, problem$classes, given, problem$weights,
                                      problem$threads), features, call)
  stats::setNames(result, features$names)
}

# discretize(): the states that the engine's bins give double columns, learnt on
# each column itself (every sample counting once), as select_features() bins them.

#' Bin the columns of X into a few states each
#'
#' Double columns are cut into at most `n_bins` states, learnt on `X` itself with
#' every sample counting once (weights play no part); the states are the ones
#' [select_features()] gives the same columns with the same `binning`.
#'
#' @param X A data frame, a numeric, integer or logical matrix, or a sparse matrix
#'   of the Matrix package (a `dgCMatrix`; any other, triplet, row-compressed,
#'   logical, pattern or symmetric, is converted to one first); no `NA`, and no
#'   infinite values in double columns.
#' @param n_bins The most states a binned column gets, at least 2.
#' @param strategy `"quantile"` cuts each double column into `n_bins` bins holding
#'   about as many samples each (equal values always share a bin, so heavily tied
#'   columns may get fewer); `"uniform"` into `n_bins` bins of equal width between
#'   the column's smallest and largest value; `"auto"` keeps the columns of whole
#'   numbers with at most `max(n_bins, sqrt(nrow(X)))` distinct values and cuts the
#'   others as `"quantile"` does. With every strategy a column of at most `n_bins`
#'   distinct values gets one state per value.
#' @return `X` with each binned column replaced by its states, integers from 0 (a
#'   data frame stays a data frame; factor, character, logical and integer columns
#'   are kept as they are). A matrix gives a matrix, integer when every column was
#'   binned. A sparse matrix gives a `dgCMatrix`, which takes no more memory than `X`:
#'   the bins are learnt from its stored entries with zero counted once for every row
#'   not stored, each stored entry of a binned column holds its state less the state
#'   of zero, so that the rows not stored stay 0, and the entries that become 0 are
#'   dropped; a column that `"auto"` keeps keeps its values. Where zero falls in the
#'   first bin (in every column without values below zero) `as.matrix()` of it is the
#'   dense result; elsewhere a binned column's states are the dense ones less zero's
#'   state, the same states in the same order, which every measure and
#'   [select_features()] read alike.
#' @section Errors: A `weightedinfo_error` naming the argument: an unknown strategy,
#'   fewer than 2 bins, an empty `X`, `NA` (naming the column and its first row) or
#'   infinite values.
#' @examples
#' X <- data.frame(a = c(0.1, 0.4, 0.35, 0.8), b = c(5, 7, 5, 9))
#' discretize(X, n_bins = 2)
#' discretize(X, n_bins = 3, strategy = "auto")
#' if (requireNamespace("Matrix", quietly = TRUE)) {
#'   S <- Matrix::sparseMatrix(i = c(1, 3, 4, 2, 5), j = c(1, 1, 1, 2, 2),
#'                             x = c(0.5, 2, 4, 1, 3), dims = c(6, 2))
#'   discretize(S, n_bins = 3)
#' }
#' @export
discretize <- function(X, n_bins = 10, strategy = "quantile") {
  call <- sys.call()
  strategy <- choice_argument(strategy, "strategy", c("quantile", "uniform", "auto"), call)
  n_bins <- count_argument(n_bins, "n_bins", 2, .Machine$integer.max, call)
  X <- column_compressed(X)
  input <- feature_input(X, strategy, n_bins, call)
  states <- feature_result(.wi_discretize(input), input, call)
  if (is.data.frame(X)) {
    for (j in seq_len(input$m)) {
      if (!is.null(states[[j]])) X[[j]] <- states[[j]]
    }
    return(X)
  }
  if (inherits(X, "dgCMatrix")) {
    X@x <- states
    X@factors <- list()
    return(Matrix::drop0(X))
  }
  binned <- !vapply(states, is.null, logical(1))
  if (all(binned)) {
    return(matrix(unlist(states), nrow = input$n, ncol = input$m, dimnames = dimnames(X)))
  }
  result <- matrix(as.double(X), nrow = input$n, ncol = input$m, dimnames = dimnames(X))
  for (j in which(binned)) result[, j] <- states[[j]]
  result
}

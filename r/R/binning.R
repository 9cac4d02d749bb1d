# Binning of double columns into a few states: the cut points of one column, learnt
# on the column itself (every sample counting once), and discretize().

# The sorted cut points of a finite double column, or NULL to keep it for the floor
# rule. A value's state is the number of cuts at or below it. "auto" keeps columns of
# whole numbers with at most max(n_bins, sqrt(n)) distinct values and bins the others
# by "quantile"; a column of at most n_bins distinct values gets a state per value;
# "quantile" puts each cut just below a distinct value, the one whose count of
# samples below it is nearest to a multiple of n / n_bins (the lower on a tie);
# "uniform" cuts the range into n_bins bins of equal width.
learn_cuts <- function(column, strategy, n_bins) {
  n <- length(column)
  if (strategy == "auto") {
    if (all(floor(column) == column) &&
        length(unique(column)) <= max(n_bins, sqrt(n))) {
      return(NULL)
    }
    strategy <- "quantile"
  }
  runs <- rle(sort(column))
  distinct <- runs$values
  if (length(distinct) <= n_bins) return(distinct[-1L])
  if (strategy == "quantile") {
    below <- cumsum(as.double(runs$lengths))[-length(distinct)]
    targets <- (as.double(n) * seq_len(n_bins - 1L)) / n_bins
    upper <- pmin(findInterval(targets, below, left.open = TRUE), length(below) - 1L)
    lower <- pmax(upper - 1L, 0L)
    nearest <- ifelse(abs(below[lower + 1L] - targets) <= abs(below[upper + 1L] - targets),
                      lower, upper)
    return(sort(unique(distinct[nearest + 2L])))
  }
  low <- distinct[1L]
  high <- distinct[length(distinct)]
  sort(unique(low + (high - low) * (seq_len(n_bins - 1L) / n_bins)))
}

#' Bin the columns of X into a few states each
#'
#' Double columns are cut into at most `n_bins` states, learnt on `X` itself with
#' every sample counting once (weights play no part); the states are the ones
#' [select_features()] gives the same columns with the same `binning`.
#'
#' @param X A data frame, a numeric, integer or logical matrix, or a
#'   `Matrix::dgCMatrix`; no `NA`, and no infinite values in double columns.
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
#'   binned; a `dgCMatrix` gives a dense matrix.
#' @section Errors: A `weightedinfo_error` naming the argument: an unknown strategy,
#'   fewer than 2 bins, an empty `X`, `NA` (naming the column and its first row) or
#'   infinite values.
#' @examples
#' X <- data.frame(a = c(0.1, 0.4, 0.35, 0.8), b = c(5, 7, 5, 9))
#' discretize(X, n_bins = 2)
#' discretize(X, n_bins = 3, strategy = "auto")
#' @export
discretize <- function(X, n_bins = 10, strategy = "quantile") {
  call <- sys.call()
  strategy <- choice_argument(strategy, "strategy", c("quantile", "uniform", "auto"), call)
  n_bins <- count_argument(n_bins, "n_bins", 2, .Machine$integer.max, call)
  input <- feature_input(X, strategy, n_bins, call)
  binned <- function(j, column) {
    cuts <- input$cuts[[j]]
    if (is.null(cuts)) column else .wi_bin(as.double(column), cuts)
  }
  if (is.data.frame(X)) {
    for (j in seq_len(input$m)) {
      if (!is.null(input$cuts[[j]])) X[[j]] <- binned(j, X[[j]])
    }
    return(X)
  }
  dense <- if (inherits(X, "dgCMatrix")) as.matrix(X) else X
  columns <- lapply(seq_len(input$m), function(j) binned(j, dense[, j]))
  all_binned <- all(!vapply(input$cuts, is.null, logical(1)))
  result <- matrix(if (all_binned) unlist(columns) else as.double(unlist(columns)),
                   nrow = input$n, ncol = input$m, dimnames = dimnames(dense))
  result
}

# A dgCMatrix is read as the engine's sparse columns: the same bits as its dense copy
# for every criterion and both scores, whatever the density of a column; discretize
# keeps it sparse; its refusals name X.

# Seeded columns of every density: all zero, 0.5%, 3%, 10%, 20% (with values below
# zero and stored zeros), 24% of 300 distinct whole numbers (more than 256 states under
# the floor rule), 40% (kept dense), and fully stored; the classes follow two of them.
sparse_fixture <- function(n = 1200L) {
  set.seed(3)
  column <- function(density, values) {
    x <- numeric(n)
    rows <- sample.int(n, round(density * n))
    x[rows] <- values(length(rows))
    x
  }
  positive <- function(count) round(rexp(count), 3) + 0.001
  dense <- cbind(
    empty = numeric(n),
    rare = column(0.005, positive),
    few = column(0.03, positive),
    some = column(0.1, function(count) sample(c(1, 2, 3), count, TRUE)),
    signed = column(0.2, function(count) sample(c(-1.5, 0, 0.25, 2, 4), count, TRUE)),
    wide = column(0.24, function(count) sample(1:300, count)),
    half = column(0.4, positive),
    full = rnorm(n),
    tail = column(0.03, positive)
  )
  y <- 1L + (dense[, "some"] > 1) + (dense[, "half"] > 1)
  y[sample.int(n, 60L)] <- sample.int(3L, 60L, TRUE)
  list(dense = dense, sparse = Matrix::Matrix(dense, sparse = TRUE), y = y,
       z = sample.int(3L, n, TRUE))
}

test_that("a dgCMatrix answers the bits of its dense copy for every criterion and score", {
  skip_if_not_installed("Matrix")
  data <- sparse_fixture()
  expect_s4_class(data$sparse, "dgCMatrix")
  stored <- diff(data$sparse@p)
  expect_identical(range(stored), c(0L, nrow(data$dense)))
  n <- nrow(data$dense)
  cases <- list(
    list(binning = "auto", weights = NULL, threads = 1),
    list(binning = "auto", weights = runif(n, 0.2, 3), threads = 3),
    list(binning = "quantile", weights = runif(n, -1, 2), threads = 2),
    list(binning = "uniform", weights = NULL, threads = 1),
    list(binning = "none", weights = NULL, threads = 2),
    list(binning = "none", weights = runif(n, 0.2, 3), threads = 1)
  )
  for (case in cases) {
    label <- sprintf("binning %s, %s weights, %d threads", case$binning,
                     if (is.null(case$weights)) "no" else "random", case$threads)
    for (criterion in c("cmim", "jmi", "disr", "condmi", "mim", "mrmr", "jmim", "njmim")) {
      answer <- function(X) {
        suppressWarnings(select_features(X, data$y, 6, criterion, weights = case$weights,
                                         threads = case$threads, binning = case$binning))
      }
      sparse <- answer(data$sparse)
      dense <- answer(data$dense)
      expect_identical(sparse$selection, dense$selection, label = paste(label, criterion))
      expect_bits(sparse$score, dense$score, label = paste(label, criterion))
    }
    scores <- function(X) {
      c(mi_scores(X, data$y, weights = case$weights, threads = case$threads,
                  binning = case$binning),
        cmi_scores(X, data$y, data$z, weights = case$weights, threads = case$threads,
                   binning = case$binning))
    }
    expect_bits(scores(data$sparse), scores(data$dense), label = label)
  }
})

test_that("discretize keeps a dgCMatrix sparse, each state less zero's, zeros dropped", {
  skip_if_not_installed("Matrix")
  data <- sparse_fixture()
  for (strategy in c("quantile", "uniform", "auto")) {
    binned <- discretize(data$sparse, n_bins = 5, strategy = strategy)
    expect_s4_class(binned, "dgCMatrix")
    expect_false(any(binned@x == 0))
    expect_lte(length(binned@x), length(data$sparse@x))
    expect_identical(dimnames(binned), dimnames(data$sparse))
    dense <- discretize(data$dense, n_bins = 5, strategy = strategy) * 1
    # Each column's states less one number, zero's state (0 where zero is in the first
    # bin, as in every column without values below zero).
    shift <- dense - as.matrix(binned)
    expect_true(all(shift == rep(shift[1L, ], each = nrow(shift))), label = strategy)
    below_zero <- colSums(data$dense < 0) > 0
    expect_identical(shift[, !below_zero], 0 * dense[, !below_zero], label = strategy)
    expect_identical(select_features(binned, data$y, 5, "jmi", binning = "none"),
                     select_features(dense, data$y, 5, "jmi", binning = "none"), label = strategy)
  }
})

test_that("other sparse matrices of the Matrix package answer as their dgCMatrix", {
  skip_if_not_installed("Matrix")
  data <- sparse_fixture(300L)
  reference <- data$sparse
  marks <- reference != 0
  others <- list(
    triplet = methods::as(reference, "TsparseMatrix"),
    row_compressed = methods::as(reference, "RsparseMatrix"),
    logical = marks,
    pattern = methods::as(marks, "nMatrix"),
    symmetric = Matrix::forceSymmetric(reference[1:9, ])
  )
  expected <- list(reference, reference, marks * 1, marks * 1,
                   methods::as(Matrix::forceSymmetric(reference[1:9, ]), "generalMatrix"))
  for (j in seq_along(others)) {
    label <- names(others)[j]
    X <- others[[j]]
    as_given <- methods::as(expected[[j]], "CsparseMatrix")
    y <- if (nrow(X) == nrow(data$dense)) data$y else rep_len(1:3, nrow(X))
    expect_identical(select_features(X, y, 4, "jmi"), select_features(as_given, y, 4, "jmi"),
                     label = label)
    expect_bits(mi_scores(X, y, binning = "none"), mi_scores(as_given, y, binning = "none"),
                label = label)
    binned <- discretize(X, n_bins = 3)
    expect_s4_class(binned, "dgCMatrix")
    expect_identical(binned, discretize(as_given, n_bins = 3), label = label)
  }
})

test_that("a malformed dgCMatrix and refused stored values are refused naming X", {
  skip_if_not_installed("Matrix")
  data <- sparse_fixture(200L)
  X <- data$sparse
  first_stored <- X@p[3L] + 1L # the first stored entry of column 3 ("few")
  row <- X@i[first_stored] + 1L
  swapped <- X
  swapped@i[first_stored + 0:1] <- X@i[first_stored + 1:0]
  beyond <- X
  beyond@i[X@p[4L]] <- 200L # the last stored entry of column 3
  pointers <- X
  pointers@p[4L] <- pointers@p[2L] - 1L
  missing <- X
  missing@x[first_stored] <- NA
  not_a_number <- X
  not_a_number@x[first_stored] <- NaN
  infinite <- X
  infinite@x[first_stored] <- -Inf
  cases <- list(
    list(swapped, "auto", "weightedinfo_error", "malformed dgCMatrix: the row numbers of column 3 \\(\"few\"\\)"),
    list(beyond, "none", "weightedinfo_error", "malformed dgCMatrix: the row numbers of column 3 \\(\"few\"\\)"),
    list(pointers, "auto", "weightedinfo_error", "malformed dgCMatrix: its column pointers"),
    list(missing, "auto", "weightedinfo_missing", sprintf("NA in column 3 \\(\"few\"\\), row %d:", row)),
    list(missing, "none", "weightedinfo_missing", sprintf("NA in column 3 \\(\"few\"\\), row %d:", row)),
    list(not_a_number, "quantile", "weightedinfo_missing", sprintf("NA in column 3 \\(\"few\"\\), row %d:", row)),
    list(infinite, "auto", "weightedinfo_error", sprintf("infinite value in column 3 \\(\"few\"\\), row %d,", row))
  )
  for (case in cases) {
    for (call in list(function(X) select_features(X, data$y, 2, binning = case[[2L]]),
                      function(X) mi_scores(X, data$y, binning = case[[2L]]),
                      function(X) discretize(X, strategy = if (case[[2L]] == "none") "auto" else case[[2L]]))) {
      error <- expect_error(call(case[[1L]]), case[[4L]], class = case[[3L]])
      expect_identical(error$argument, "X")
      if (!grepl("malformed", case[[4L]])) {
        dense_error <- tryCatch(call(as.matrix(case[[1L]])), error = identity)
        expect_identical(conditionMessage(error), conditionMessage(dense_error))
      }
    }
  }
})

test_that("Ctrl-C stops a long selection on a dgCMatrix, and the session goes on", {
  skip_on_os("windows")
  skip_if_not_installed("Matrix")
  set.seed(5)
  n <- 4000L
  m <- 5000L
  count <- n * m / 50
  X <- Matrix::sparseMatrix(i = sample.int(n, count, TRUE), j = sample.int(m, count, TRUE),
                            x = runif(count), dims = c(n, m))
  y <- sample.int(3L, n, TRUE)
  w <- runif(n, 0.5, 2)
  system(sprintf("(sleep 1; kill -INT %d) >/dev/null 2>&1 &", Sys.getpid()))
  interrupted <- tryCatch(select_features(X, y, 400, "jmi", weights = w),
                          interrupt = function(condition) "interrupted")
  expect_identical(interrupted, "interrupted")
  expect_identical(select_features(X[, 1:3], y, 1)$selection, which.max(mi_scores(X[, 1:3], y)))
})

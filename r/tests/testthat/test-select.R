seeded_frame <- function(n = 300L) {
  set.seed(7)
  frame <- data.frame(
    level = factor(sample(c("low", "mid", "high"), n, TRUE), levels = c("low", "mid", "high")),
    word = sample(c("b", "a", "c", "d"), n, TRUE),
    flag = sample(c(TRUE, FALSE), n, TRUE),
    count = sample.int(5L, n, TRUE),
    value = round(rnorm(n), 3),
    wide = sample.int(1000L, n, TRUE),
    stringsAsFactors = FALSE
  )
  frame$classes <- factor(ifelse(frame$count + as.integer(frame$level) > 4 & frame$value > -0.5, "yes", "no"))
  frame
}

test_that("every form of X gives the states it documents", {
  frame <- seeded_frame()
  X <- frame[, 1:6]
  w <- runif(nrow(X), 0.5, 2)
  codes <- cbind(as.integer(X$level), match(X$word, sort(unique(X$word))), as.integer(X$flag),
                 X$count, discretize(X["value"])$value, X$wide)
  colnames(codes) <- names(X)
  for (criterion in c("jmi", "cmim", "mrmr")) {
    expected <- select_features(codes, frame$classes, 6, criterion, weights = w)
    expect_identical(select_features(X, frame$classes, 6, criterion, weights = w), expected)
    expect_identical(select_features(X, as.character(frame$classes), 6, criterion, weights = w), expected)
  }
  logical <- matrix(c(TRUE, FALSE, TRUE, TRUE, FALSE, FALSE), 3)
  expect_identical(select_features(logical, c(1L, 0L, 1L), 2, "mim"),
                   select_features(logical * 1L, c(TRUE, FALSE, TRUE), 2, "mim"))
  doubles <- matrix(c(0.5, 1.5, 0.2, 1.9, 2.5, 0.1), 3)
  expect_identical(select_features(doubles, c(1L, 0L, 1L), 2, "mim", binning = "none"),
                   select_features(floor(doubles) * 1L, c(1L, 0L, 1L), 2, "mim"))
})

test_that("the answer is the same, bit for bit, for any number of threads", {
  frame <- seeded_frame(600L)
  set.seed(3)
  X <- cbind(frame[, 1:6], as.data.frame(matrix(sample.int(300L, 600L * 40L, TRUE), 600L)))
  w <- runif(600L, -1, 3)
  for (criterion in c("cmim", "jmi", "disr", "condmi", "mim", "mrmr", "jmim", "njmim")) {
    one <- suppressWarnings(select_features(X, frame$classes, 12, criterion, weights = w))
    for (threads in c(2, 5, 16)) {
      expect_identical(suppressWarnings(select_features(X, frame$classes, 12, criterion,
                                                        weights = w, threads = threads)), one)
    }
  }
  expect_identical(mi_scores(X, frame$classes, w, threads = 4), mi_scores(X, frame$classes, w))
})

test_that("the scores of every feature are the measures of each column", {
  frame <- seeded_frame()
  X <- frame[, c("level", "word", "count", "wide")]
  w <- runif(nrow(X))
  z <- frame$flag
  scores <- mi_scores(X, frame$classes, weights = w)
  conditional <- cmi_scores(X, frame$classes, z, weights = w, threads = 3)
  expect_identical(names(scores), names(X))
  for (j in seq_along(X)) {
    expect_bits(scores[[j]], mutual_information(X[[j]], frame$classes, w))
    expect_bits(conditional[[j]], conditional_mutual_information(X[[j]], frame$classes, z, w))
  }
})

test_that("double columns are binned as the Python selector bins them", {
  X <- data.frame(a = c(0.1, 0.4, 0.35, 0.8), b = c(5, 7, 5, 9))
  expect_identical(discretize(X, n_bins = 2), data.frame(a = c(0L, 1L, 0L, 1L), b = c(0L, 1L, 0L, 1L)))
  expect_identical(discretize(X, n_bins = 3, strategy = "auto"),
                   data.frame(a = c(0L, 1L, 1L, 2L), b = c(5, 7, 5, 9)))
  # Quantile cuts lie just below the distinct value whose count below is nearest to
  # each multiple of n / n_bins (the lower on a tie); uniform cuts split the range; a
  # column of few values gets a state per value.
  values <- c(1, 1, 1, 1, 2, 3, 4, 5, 5, 6, 7, 8)
  binned <- function(strategy, n_bins) {
    discretize(matrix(values), n_bins = n_bins, strategy = strategy)[, 1]
  }
  expect_identical(binned("quantile", 3), findInterval(values, c(2, 5)))
  expect_identical(binned("uniform", 4), findInterval(values, c(2.75, 4.5, 6.25)))
  expect_identical(binned("auto", 20), values)
  expect_identical(discretize(matrix(c(3, 1, 2, 2)), strategy = "quantile")[, 1], c(2L, 0L, 1L, 1L))
  set.seed(5)
  continuous <- matrix(rnorm(400 * 6), 400)
  y <- as.integer(continuous[, 2] + rnorm(400, sd = 0.3) > 0)
  for (strategy in c("quantile", "uniform")) {
    expect_identical(select_features(continuous, y, 3, "jmi", binning = strategy),
                     select_features(discretize(continuous, strategy = strategy), y, 3, "jmi"))
  }
})

test_that("a position without a pick ends the list, with a warning saying why", {
  F <- matrix(c(0, 1, 0, 1, 0, 1, 1, 1, 0, 0, 1, 1, 0, 1, 1, 0, 1, 0), 6)
  colnames(F) <- c("copy", "second", "third")
  classes <- c(0L, 1L, 0L, 1L, 0L, 1L)
  expect_warning(cmim <- select_features(F, classes, 2, "cmim"),
                 "cmim selected 1 of the 2 features asked for: the features left add no information \\(no candidate scores above 0 at position 2\\)",
                 class = "weightedinfo_warning")
  expect_identical(cmim, list(selection = c(copy = 1L), score = c(copy = 1)))
  expect_identical(select_features(F, classes, 2, "jmi"),
                   list(selection = c(copy = 1L, second = 2L), score = c(copy = 1, second = 1)))
  expect_warning(nothing <- select_features(F, classes, 2, "jmi", weights = c(1, NaN, 1, 1, 1, 1)),
                 "selected 0 of the 2")
  expect_identical(nothing, list(selection = stats::setNames(integer(0), character(0)),
                                score = stats::setNames(numeric(0), character(0))))
  expect_null(names(select_features(unname(F), classes, 1)$selection))
})

test_that("bad arguments are refused by classed errors naming the argument", {
  X <- data.frame(a = c(1L, 2L, 1L, 2L), b = c(0.5, 0.25, 0.75, 1))
  y <- c(1L, 2L, 1L, 2L)
  with_na <- X
  with_na$b[3] <- NA
  cases <- list(
    list(quote(select_features(X, y, 3)), "k", "between|1 to 2"),
    list(quote(select_features(X, y, 1.5)), "k", "whole number"),
    list(quote(select_features(X, y, 1, "best")), "criterion", "must be one of"),
    list(quote(select_features(X, y, 1, binning = "deciles")), "binning", "must be one of"),
    list(quote(select_features(X, y, 1, threads = 0)), "threads", "1 or more"),
    list(quote(select_features(X, y, 1, n_bins = 1)), "n_bins", "2 to"),
    list(quote(select_features(X, y[-1], 1)), "Y", "one class label per sample"),
    list(quote(select_features(X, c(1, 2, NA, 1), 1)), "Y", "NA in row 3"),
    list(quote(select_features(X, seq(0.5, 30, length.out = 4) + rep(0, 4), 1)), NULL, NULL),
    list(quote(select_features(X, rep("a", 4), 1)), "Y", "one class only"),
    list(quote(select_features(with_na, y, 1)), "X", "column 2 \\(\"b\"\\), row 3"),
    list(quote(select_features(list(1, 2), y, 1)), "X", "data frame"),
    list(quote(select_features(X, y, 1, weights = c(1, 1, NA, 1))), "weights", "NA in row 3"),
    list(quote(select_features(data.frame(a = c(0, Inf, 1, 2)), y, 1)), "X",
         "infinite value in column 1 \\(\"a\"\\), row 2"),
    list(quote(discretize(data.frame(a = 1:4, b = c(0, 1, NaN, 2)))), "X",
         "NA in column 2 \\(\"b\"\\), row 3"),
    list(quote(select_features(matrix(c(0, 3e9, -3e9, 1), 4), y, 1, binning = "none")), "X",
         "^`X`, column 1: Too many states")
  )
  for (case in cases) {
    if (is.null(case[[2L]])) next
    error <- tryCatch(eval(case[[1L]]), error = identity)
    expect_s3_class(error, "weightedinfo_error")
    expect_identical(error$argument, case[[2L]], label = deparse(case[[1L]]))
    expect_match(conditionMessage(error), case[[3L]], label = deparse(case[[1L]]))
  }
  continuous <- seq(0.5, 30, length.out = 40)
  expect_error(select_features(data.frame(a = 1:40), continuous, 1), "looks continuous",
               class = "weightedinfo_continuous")
  expect_identical(select_features(data.frame(a = 1:4), c(0.5, 1.5, 0.5, 1.5), 1)$selection, c(a = 1L))
})

test_that("Ctrl-C stops a long selection between positions, and the session goes on", {
  skip_on_os("windows")
  set.seed(1)
  X <- matrix(sample.int(50L, 4000L * 2000L, TRUE), 4000L)
  y <- sample.int(3L, 4000L, TRUE)
  system(sprintf("(sleep 1; kill -INT %d) >/dev/null 2>&1 &", Sys.getpid()))
  interrupted <- tryCatch(select_features(X, y, 400, "jmi"), interrupt = function(condition) "interrupted")
  expect_identical(interrupted, "interrupted")
  expect_identical(select_features(X[, 1:3], y, 1)$selection, which.max(mi_scores(X[, 1:3], y)))
})

test_that("the worker threads serve the next call after an interrupt and an engine failure, and in a forked child", {
  skip_on_os("windows")
  set.seed(3)
  X <- matrix(sample.int(6L, 3000L * 120L, TRUE), 3000L)
  y <- (X[, 1] + X[, 2]) %% 3L
  w <- runif(3000L, 0.5, 2)
  picks <- function(threads) select_features(X, y, 10, "cmim", weights = w, threads = threads)
  expected <- picks(1)
  expect_identical(picks(4), expected)
  long <- matrix(sample.int(50L, 4000L * 2000L, TRUE), 4000L)
  system(sprintf("(sleep 1; kill -INT %d) >/dev/null 2>&1 &", Sys.getpid()))
  interrupted <- tryCatch(select_features(long, sample.int(3L, 4000L, TRUE), 400, "jmi", threads = 4),
                          interrupt = function(condition) "interrupted")
  expect_identical(interrupted, "interrupted")
  expect_identical(picks(4), expected)
  expect_error(select_features(cbind(c(0, 3e9, -3e9, 1), 1:4), c(0L, 1L, 0L, 1L), 1, binning = "none",
                               threads = 2), "Too many states", class = "weightedinfo_engine_error")
  expect_identical(picks(8), expected)
  expect_identical(parallel::mclapply(c(4, 2), picks, mc.cores = 2), list(expected, expected))
  expect_identical(picks(4), expected)
})

test_that("unloading the package stops its worker threads, and a reload starts new ones", {
  skip_on_os("windows")
  skip_if_not(dir.exists("/proc/self/task"))
  skip_if(parallel::detectCores() < 4)
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    sprintf("lib <- %s", deparse(dirname(find.package("weightedinfo")))),
    "library(weightedinfo, lib.loc = lib)",
    "threads <- function() length(list.files('/proc/self/task'))",
    "alone <- threads()",
    "X <- matrix(rep(0:3, 250), 100); y <- rep(0:1, 50)",
    "first <- select_features(X, y, 3, 'jmi', threads = 4)",
    "running <- threads() - alone",
    "unloadNamespace('weightedinfo')",
    "stopped <- threads() - alone",
    "library(weightedinfo, lib.loc = lib)",
    "again <- identical(weightedinfo::select_features(X, y, 3, 'jmi', threads = 4), first)",
    "cat(running, stopped, again, threads() - alone, '\\n')"
  ), script)
  output <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script), stdout = TRUE)
  expect_identical(output, "3 0 TRUE 3 ")
})

# The eight criteria against short naive versions written from their definitions over
# the package's own measures, on seeded data with the six kinds of weights: the same
# picks and the same score bits (the order of every sum is the one the criteria fix).

# (S, X) merged into one variable, numbered by first appearance, the pick first.
merged <- function(s, x) {
  key <- paste(s, x)
  match(key, unique(key))
}

naive_select <- function(X, y, k, criterion, w) {
  m <- ncol(X)
  relevance <- vapply(seq_len(m), function(j) mutual_information(X[, j], y, w), numeric(1))
  picks <- integer(0)
  scores <- numeric(0)
  condition <- NULL
  for (position in seq_len(k)) {
    floor <- if (criterion == "cmim") 0 else if (criterion %in% c("jmi", "disr", "condmi")) {
      if (position == 1L) -1 else 0
    } else -Inf
    best <- floor
    winner <- 0L
    for (j in setdiff(seq_len(m), picks)) {
      score <- if (position == 1L) relevance[j] else switch(criterion,
        mim = relevance[j],
        cmim = {
          running <- relevance[j]
          for (s in picks) {
            term <- conditional_mutual_information(X[, j], y, X[, s], w)
            if (!is.nan(term) && term < running) running <- term
          }
          running
        },
        jmi = Reduce(`+`, lapply(picks, function(s) mutual_information(merged(X[, s], X[, j]), y, w)), 0),
        disr = Reduce(`+`, lapply(picks, function(s) {
          pair <- merged(X[, s], X[, j])
          mutual_information(pair, y, w) / joint_entropy(pair, y, w)
        }), 0),
        condmi = conditional_mutual_information(X[, j], y, condition, w),
        mrmr = relevance[j] - Reduce(`+`, lapply(picks, function(s) mutual_information(X[, j], X[, s], w)), 0) /
          length(picks),
        jmim = , njmim = {
          running <- Inf
          for (s in picks) {
            pair <- merged(X[, s], X[, j])
            term <- mutual_information(pair, y, w)
            if (criterion == "njmim") term <- term / joint_entropy(pair, y, w)
            if (is.nan(term) || term < running) running <- term
          }
          running
        })
      if (!is.nan(score) && score > best) {
        best <- score
        winner <- j
      }
    }
    if (winner == 0L) break
    picks <- c(picks, winner)
    scores <- c(scores, best)
    condition <- if (is.null(condition)) X[, winner] else merged(X[, winner], condition)
  }
  list(selection = picks, score = scores)
}

test_that("every criterion picks and scores as its naive version, for every kind of weights", {
  set.seed(20261225)
  n <- 120L
  X <- matrix(sample.int(4L, n * 7L, replace = TRUE) - 1L, n, 7L)
  X[, 5L] <- X[, 2L]
  X[, 6L] <- 2L
  X[, 7L] <- sample.int(30L, n, replace = TRUE)
  y <- (X[, 1L] + X[, 3L] + sample.int(2L, n, replace = TRUE)) %% 3L
  for (kind in weight_kinds) {
    w <- weights_of_kind(kind, n)
    for (criterion in c("cmim", "jmi", "disr", "condmi", "mim", "mrmr", "jmim", "njmim")) {
      expected <- naive_select(X, y, 5L, criterion, w)
      answer <- suppressWarnings(select_features(X, y, 5L, criterion, weights = w))
      label <- paste(criterion, "with weights", kind)
      expect_identical(unname(answer$selection), expected$selection, label = label)
      expect_bits(unname(answer$score), expected$score, label = label)
    }
  }
})

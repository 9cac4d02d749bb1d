test_that("the measures give the documented answers, bit for bit", {
  w <- c(1, 1, 1, 5)
  x <- c(0, 0, 0, 1)
  y <- c(0, 1, 0, 1)
  z <- c(1, 1, 0, 0)
  cases <- list(
    list(entropy(x, w), 2.811278124459133),
    list(joint_entropy(x, y, w), 3.5),
    list(conditional_entropy(x, y, w), 1.5),
    list(mutual_information(x, y, w), 1.311278124459133),
    list(conditional_mutual_information(x, y, z, w), 1.5),
    list(entropy(x), entropy(x, rep(1, 4)))
  )
  for (case in cases) expect_bits(case[[1L]], case[[2L]])
})

test_that("every kind of vector is read as its states", {
  codes <- c(2L, 0L, 1L, 1L, 2L, 0L, 2L)
  other <- c(0L, 1L, 1L, 0L, 1L, 0L, 0L)
  w <- c(0.5, 1, 2, 1, 3, 1, 1)
  reference <- mutual_information(codes, other, w)
  same_states <- list(
    factor(c("c", "a", "b", "b", "c", "a", "c")),
    factor(c("z", "x", "y", "y", "z", "x", "z"), levels = c("x", "y", "z", "unused")),
    c("c", "a", "b", "b", "c", "a", "c"),
    as.double(codes) + 0.5,
    codes * 1000L
  )
  for (x in same_states) expect_bits(mutual_information(x, other, w), reference)
  expect_bits(mutual_information(codes, as.logical(other), w), reference)
  # A factor keeps its levels' order; a character vector is sorted.
  expect_identical(distribution(factor(c("b", "a"), levels = c("b", "a")))$state,
                   factor(c("b", "a"), levels = c("b", "a")))
  expect_identical(as.character(distribution(c("b", "a"))$state), c("a", "b"))
})

test_that("the distributions list every state, absent ones included", {
  single <- distribution(c(2, 2, 5, 7), c(1, 3, 1, 1))
  expect_identical(single$state, c(2, 3, 4, 5, 6, 7))
  expect_bits(single$probability, c(0.5, 0, 0, 0.25, 0, 0.25))
  expect_bits(single$mean_weight, c(2, NaN, NaN, 1, NaN, 1))
  joint <- joint_distribution(c(0L, 1L, 1L), c(0L, 0L, 1L), c(1, 2, 4))
  expect_identical(joint$x, c(0L, 1L, 0L, 1L))
  expect_identical(joint$y, c(0L, 0L, 1L, 1L))
  expect_bits(joint$probability, c(1, 1, 0, 1) / 3)
  expect_bits(joint$mean_weight, c(1, 2, 0, 4))
  levels <- distribution(factor("a", levels = c("a", "b")), 2)
  expect_identical(as.character(levels$state), c("a", "b"))
  expect_bits(levels$mean_weight, c(2, NaN))
  expect_identical(distribution(c(TRUE, TRUE))$state, TRUE)
})

test_that("bad arguments are refused by classed errors naming the argument", {
  cases <- list(
    list(quote(entropy(c(1, NA, 3))), "x", "weightedinfo_missing", "row 2"),
    list(quote(mutual_information(1:3, c("a", NA, NA))), "y", "weightedinfo_missing",
         "row 2 \\(and 1 more\\)"),
    list(quote(entropy(1:3, weights = c(1, NA, 1))), "weights", "weightedinfo_missing", "row 2"),
    list(quote(joint_entropy(1:3, 1:4)), "y", "weightedinfo_error", "one value per sample"),
    list(quote(entropy(1:3, weights = 1:2)), "weights", "weightedinfo_error", "one weight per sample"),
    list(quote(entropy(list(1, 2))), "x", "weightedinfo_error", "must be a vector"),
    list(quote(entropy(integer(0))), "x", "weightedinfo_error", "at least one value"),
    list(quote(entropy(matrix(1:4, 2))), "x", "weightedinfo_error", "must be a vector"),
    list(quote(entropy(c(0, 3e9, -3e9))), NULL, "weightedinfo_engine_error", "^`x`: Too many states")
  )
  for (case in cases) {
    error <- tryCatch(eval(case[[1L]]), error = identity)
    expect_s3_class(error, case[[3L]])
    expect_s3_class(error, "weightedinfo_error")
    expect_identical(error$argument, case[[2L]])
    expect_match(conditionMessage(error), case[[4L]])
  }
  # A NaN weight is a weight, used as given.
  expect_true(is.nan(entropy(1:3, weights = c(1, NaN, 1))))
})

test_that("a joint table beyond the data model ends the call as an error, and the next call answers", {
  error <- tryCatch(joint_distribution(c(0, 2e9), c(0, 2e9)), error = identity)
  expect_s3_class(error, "weightedinfo_engine_error")
  expect_match(conditionMessage(error), "^Too many states: a joint table")
  expect_identical(entropy(c(0, 1)), 1)
})

test_that("a distribution larger than the machine's memory is refused before it is allocated", {
  info <- readLines("/proc/meminfo")
  kilobytes <- function(key) as.numeric(sub("^\\S+\\s+(\\d+).*", "\\1", grep(paste0("^", key, ":"), info, value = TRUE)))
  skip_if(kilobytes("MemTotal") + kilobytes("SwapTotal") > 3e7, "the machine could hold the table")
  error <- tryCatch(distribution(c(-1e9, 1.1e9)), error = identity)
  expect_s3_class(error, "weightedinfo_engine_error")
  expect_identical(conditionMessage(error), "Failed to allocate memory")
})

# The shared answer table of the MEX files through the R functions, compared by their
# bits: every case whose inputs the R functions take (double columns of one length;
# variables without NaN, which R refuses as missing) must give the MEX file's answer.

column <- function(input) as.vector(input$values)

usable_column <- function(input, rows) {
  !is.null(input) && input$class == "double" && !is.null(input$values) && input$cols == 1 &&
    input$rows == rows && rows >= 1
}

nivora_inputs <- c(3L, 4L, 4L, 4L, 5L, 3L, 4L)
measure_of_flag <- list(entropy, joint_entropy, conditional_entropy, mutual_information,
                        conditional_mutual_information)

test_that("every measure and distribution of the table is the MEX file's, bit for bit", {
  compared <- 0L
  for (case in gateway_cases("nivora.cases")) {
    if (!case$plain || case$mex != "WeightedNivoraMex" || length(case$inputs) < 3L) next
    flag <- column(case$inputs[[1L]])
    if (length(flag) != 1L || !(flag %in% 1:7) || length(case$inputs) < nivora_inputs[flag]) next
    rows <- case$inputs[[3L]]$rows
    used <- case$inputs[2:nivora_inputs[flag]]
    if (!all(vapply(used, usable_column, logical(1), rows = rows))) next
    w <- column(used[[1L]])
    variables <- lapply(used[-1L], column)
    if (any(vapply(variables, anyNA, logical(1)))) {
      call <- if (flag <= 5L) measure_of_flag[[flag]] else if (flag == 6L) distribution else joint_distribution
      expect_error(do.call(call, c(variables, list(weights = w))), class = "weightedinfo_missing")
      next
    }
    label <- case$name
    if (flag <= 5L) {
      answer <- do.call(measure_of_flag[[flag]], c(variables, list(weights = w)))
      expect_bits(answer, column(case$outputs[["0"]]), label = label)
    } else {
      table <- do.call(if (flag == 6L) distribution else joint_distribution,
                       c(variables, list(weights = w)))
      expected <- list(table$probability, table$mean_weight, nrow(table))
      for (slot in intersect(names(case$outputs), c("0", "1", "2"))) {
        expect_bits(expected[[as.integer(slot) + 1L]], column(case$outputs[[slot]]),
                    label = paste(label, "output", slot))
      }
    }
    compared <- compared + 1L
  }
  expect_gt(compared, 15L)
})

# The MEX file's answer as select_features reads it: the picks up to the first
# position without one (index 0 at the first position; a later position scoring 0; or
# the end of CondMI's shorter list).
expected_picks <- function(selected, scores, k) {
  if (length(selected) == 0L || selected[1L] == 0) return(integer(0))
  held <- 1L
  while (held < min(k, length(selected)) && scores[held + 1L] != 0) held <- held + 1L
  as.integer(selected[seq_len(held)])
}

test_that("every selection of the table is the MEX file's, bit for bit, for any number of threads", {
  compared <- 0L
  criteria <- c("3" = "cmim", "4" = "jmi", "5" = "disr", "10" = "condmi")
  for (case in gateway_cases("talvex.cases")) {
    if (!case$plain || case$mex != "WeightedTalvexMex" || length(case$inputs) != 5L ||
        case$nargout != 2L) next
    flag <- column(case$inputs[[1L]])
    k <- column(case$inputs[[2L]])
    features <- case$inputs[[4L]]
    if (length(flag) != 1L || !(as.character(flag) %in% names(criteria)) ||
        features$class != "double" || is.null(features$values) || anyNA(features$values)) next
    n <- features$rows
    labels <- case$inputs[[5L]]
    weights <- case$inputs[[3L]]
    if (length(k) != 1L || k != floor(k) || k < 1 || k > features$cols || !usable_column(labels, n) ||
        anyNA(column(labels)) || any(abs(column(labels)) > 2e9) || is.null(weights$values) ||
        length(weights$values) < n) next
    classes <- as.integer(floor(column(labels)))
    if (length(unique(classes)) < 2L) next
    picks <- expected_picks(column(case$outputs[["0"]]), column(case$outputs[["1"]]), k)
    for (threads in c(1, 3)) {
      answer <- suppressWarnings(select_features(features$values, classes, k, criteria[[as.character(flag)]],
                                                 weights = column(weights)[seq_len(n)],
                                                 threads = threads, binning = "none"))
      expect_identical(unname(answer$selection), picks, label = case$name)
      expect_bits(unname(answer$score), column(case$outputs[["1"]])[seq_along(picks)],
                  label = case$name)
    }
    compared <- compared + 1L
  }
  expect_gt(compared, 10L)
})

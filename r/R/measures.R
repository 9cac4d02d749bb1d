# The weighted measures and distributions of vectors.

measure_kinds <- c(entropy = 0L, joint_entropy = 1L, conditional_entropy = 2L,
                   mutual_information = 3L, conditional_mutual_information = 4L)

run_measure <- function(kind, named, weights, call) {
  variables <- Map(function(x, name) variable_of(x, name, call), named, names(named))
  n <- same_length(variables, names(named), call)
  weights <- weights_of(weights, n, call)
  result <- .wi_measure(measure_kinds[[kind]], lapply(variables, `[[`, "values"), weights)
  engine_result(result, function(v) sprintf("`%s`", names(named)[v]), call = call)
}

#' Weighted information measures, in bits
#'
#' `entropy()` is H_w(X); `joint_entropy()` H_w(X,Y); `conditional_entropy()`
#' H_w(X|Y); `mutual_information()` I_w(X;Y) and `conditional_mutual_information()`
#' I_w(X;Y|Z) = H_w(X|Z) - H_w(X|Y,Z). Each state's (or pair's) term is weighted by
#' the mean weight of its samples; with every weight 1 these are the plain measures.
#'
#' A factor's states are its levels, a character vector's its sorted distinct values,
#' logical and integer vectors' their values; a double vector is read by the floor
#' rule (a value's state is its floor, so 2.0, 2.5 and 2.9 are one state): bin
#' continuous data first ([discretize()]).
#'
#' @param x,y,z Vectors of one value per sample: factor, character, logical,
#'   integer or double; no `NA`.
#' @param weights One weight per sample (double), used as given; every weight 1
#'   when `NULL`. `NA` is refused; `NaN` and infinite weights are used as given (a
#'   `NaN` weight makes the measures `NaN`).
#' @return A number, in bits. It is not clamped: negative weights can make a mutual
#'   information negative.
#' @section Errors: A `weightedinfo_error` naming the argument: a variable that is no
#'   vector, is empty or holds `NA` (the message names its first row), lengths that
#'   differ; the engine's refusal of a variable that spans more states than the data
#'   model holds (class `weightedinfo_engine_error`).
#' @examples
#' w <- c(1, 1, 1, 5)
#' x <- c(0, 0, 0, 1)
#' y <- c(0, 1, 0, 1)
#' z <- c(1, 1, 0, 0)
#' entropy(x, weights = w)
#' joint_entropy(x, y, weights = w)
#' conditional_entropy(x, y, weights = w)
#' mutual_information(x, y, weights = w)
#' conditional_mutual_information(x, y, z, weights = w)
#' entropy(factor(c("a", "b", "b", "c")))
#' @name measures
NULL

#' @rdname measures
#' @export
entropy <- function(x, weights = NULL) {
  run_measure("entropy", list(x = x), weights, sys.call())
}

#' @rdname measures
#' @export
joint_entropy <- function(x, y, weights = NULL) {
  run_measure("joint_entropy", list(x = x, y = y), weights, sys.call())
}

#' @rdname measures
#' @export
conditional_entropy <- function(x, y, weights = NULL) {
  run_measure("conditional_entropy", list(x = x, y = y), weights, sys.call())
}

#' @rdname measures
#' @export
mutual_information <- function(x, y, weights = NULL) {
  run_measure("mutual_information", list(x = x, y = y), weights, sys.call())
}

#' @rdname measures
#' @export
conditional_mutual_information <- function(x, y, z, weights = NULL) {
  run_measure("conditional_mutual_information", list(x = x, y = y, z = z), weights, sys.call())
}

# The states of a variable as the distribution lists them: a factor's every level,
# else every state from the smallest to the largest, absent ones included.
distribution_input <- function(variable) {
  if (variable$codes) list(values = variable$values, states = length(variable$levels))
  else list(values = variable$values, states = 0L)
}

state_values <- function(variable, smallest, count) {
  if (variable$codes) {
    return(factor(variable$levels, levels = variable$levels, ordered = isTRUE(variable$ordered)))
  }
  states <- smallest + seq_len(count) - 1
  if (isTRUE(variable$logical)) return(as.logical(states))
  if (is.integer(variable$values)) return(as.integer(states))
  states
}

#' Weighted distributions of one or two variables
#'
#' `distribution()` lists every state of `x` with the share of the samples in it and
#' their mean weight; `joint_distribution()` every pair of states of `x` and `y`.
#' The states of a factor are all its levels, in their order; of a character vector
#' its sorted distinct values; of logical, integer and double vectors every value
#' from the smallest to the largest (doubles by their floors), absent ones included.
#'
#' @param x,y Vectors of one value per sample: factor, character, logical,
#'   integer or double; no `NA`.
#' @inheritParams measures
#' @return A data frame with one row per state: `state`, `probability` (count /
#'   number of samples) and `mean_weight` (the mean weight of the state's samples,
#'   `NaN` for an absent state). `joint_distribution()` has columns `x`, `y`,
#'   `probability` and `mean_weight`, `x` varying fastest, and gives an absent pair
#'   mean weight 0.
#' @section Errors: As for the measures; and an error of class
#'   `weightedinfo_engine_error` when the table would not fit in the machine's
#'   memory ("Failed to allocate memory"), before anything is allocated.
#' @examples
#' distribution(c(2, 2, 5, 7), weights = c(1, 3, 1, 1))
#' joint_distribution(c(0, 1, 1), c(0, 0, 1), weights = c(1, 2, 4))
#' distribution(factor(c("low", "high", "high"), levels = c("low", "mid", "high")))
#' @export
distribution <- function(x, weights = NULL) {
  call <- sys.call()
  variable <- variable_of(x, "x", call)
  weights <- weights_of(weights, length(variable$values), call)
  input <- distribution_input(variable)
  result <- engine_result(.wi_distribution(input$values, input$states, weights), call = call)
  data.frame(state = state_values(variable, result$smallest, length(result$probability)),
             probability = result$probability, mean_weight = result$mean_weight)
}

#' @rdname distribution
#' @export
joint_distribution <- function(x, y, weights = NULL) {
  call <- sys.call()
  variables <- list(x = variable_of(x, "x", call), y = variable_of(y, "y", call))
  n <- same_length(variables, c("x", "y"), call)
  weights <- weights_of(weights, n, call)
  first <- distribution_input(variables$x)
  second <- distribution_input(variables$y)
  result <- engine_result(.wi_joint_distribution(first$values, first$states, second$values,
                                                 second$states, weights), call = call)
  x_states <- state_values(variables$x, result$x_smallest, result$x_states)
  y_states <- state_values(variables$y, result$y_smallest, result$y_states)
  data.frame(x = rep(x_states, times = result$y_states),
             y = rep(y_states, each = result$x_states),
             probability = result$probability, mean_weight = result$mean_weight)
}

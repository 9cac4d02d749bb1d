#' Feature selection by a weighted information criterion as a recipes step
#'
#' `step_select_weighted()` adds a step to a recipe (package \pkg{recipes}) that
#' keeps `top_n` of the selected predictors: [prep()][recipes::prep] runs
#' [select_features()] on the training data, [bake()][recipes::bake] keeps the
#' picks and drops the other candidates, and [tidy()][recipes::tidy] lists the picks
#' in order of selection with their scores.
#'
#' @param recipe A recipe object; the step is added to its sequence.
#' @param ... Selector functions (as in other recipes steps) that choose the
#'   candidate predictors.
#' @param outcome The name of the outcome column (the classes), a string.
#' @param top_n How many predictors to keep, 1 or more (more than the candidates
#'   keeps them all, in order of selection).
#' @param criterion One of the criteria of [select_features()].
#' @param weights `NULL` (every weight 1), the name of a numeric column of the
#'   training data, or one weight per training row.
#' @param role Not used by this step (it only removes columns).
#' @param trained A logical set by `prep()`.
#' @param candidates,selected,scores Set by `prep()`: the candidate columns, the
#'   names of the picks and their scores.
#' @param skip Whether `bake()` skips the step on new data.
#' @param id A unique identifier of the step.
#' @param x,object A `step_select_weighted` object.
#' @param training,new_data,info,width Passed by recipes.
#' @return The recipe with the step added; `tidy()` gives a tibble with columns
#'   `terms`, `score` and `id`.
#' @section Errors: As for [select_features()], raised when the recipe is prepped.
#' @examples
#' if (requireNamespace("recipes", quietly = TRUE) &&
#'     requireNamespace("mlbench", quietly = TRUE)) {
#'   data(BreastCancer, package = "mlbench")
#'   cancer <- na.omit(BreastCancer[, -1])
#'   rec <- recipes::recipe(Class ~ ., data = cancer)
#'   rec <- step_select_weighted(rec, recipes::all_predictors(), outcome = "Class",
#'                               top_n = 3, criterion = "cmim")
#'   prepped <- recipes::prep(rec, training = cancer)
#'   recipes::tidy(prepped, number = 1)
#'   names(recipes::bake(prepped, new_data = NULL))
#' }
#' @export
step_select_weighted <- function(recipe, ..., outcome, top_n, criterion = "jmi", weights = NULL,
                                 role = NA, trained = FALSE, candidates = NULL,
                                 selected = NULL, scores = NULL, skip = FALSE,
                                 id = recipes::rand_id("select_weighted")) {
  call <- sys.call()
  if (!requireNamespace("recipes", quietly = TRUE)) {
    abort("step_select_weighted() needs the package recipes", argument = "recipe", call = call)
  }
  if (!is.character(outcome) || length(outcome) != 1L || is.na(outcome)) {
    abort("`outcome` must be the name of the outcome column, a string", argument = "outcome",
          call = call)
  }
  choice_argument(criterion, "criterion", names(criterion_codes), call)
  top_n <- count_argument(top_n, "top_n", 1, Inf, call)
  recipes::add_step(recipe, recipes::step(
    subclass = "select_weighted", terms = recipes::ellipse_check(...), outcome = outcome,
    top_n = top_n, criterion = criterion, weights = weights, role = role, trained = trained,
    candidates = candidates, selected = selected, scores = scores, skip = skip, id = id
  ))
}

#' @rdname step_select_weighted
#' @exportS3Method recipes::prep
prep.step_select_weighted <- function(x, training, info = NULL, ...) {
  call <- quote(step_select_weighted())
  candidates <- setdiff(recipes::recipes_eval_select(x$terms, training, info), x$outcome)
  if (!(x$outcome %in% names(training))) {
    abort(sprintf("`outcome` names the column \"%s\", which the training data lacks", x$outcome),
          argument = "outcome", call = call)
  }
  weights <- x$weights
  if (is.character(weights) && length(weights) == 1L) {
    if (!(weights %in% names(training))) {
      abort(sprintf("`weights` names the column \"%s\", which the training data lacks", weights),
            argument = "weights", call = call)
    }
    candidates <- setdiff(candidates, weights)
    weights <- training[[weights]]
  }
  if (length(candidates) == 0L) {
    abort("the step's selectors choose no candidate predictor", argument = "...", call = call)
  }
  top_n <- min(x$top_n, length(candidates))
  picks <- select_features(as.data.frame(training[, candidates, drop = FALSE]),
                           training[[x$outcome]], top_n, criterion = x$criterion,
                           weights = weights)
  x$candidates <- candidates
  x$selected <- candidates[picks$selection]
  x$scores <- unname(picks$score)
  x$trained <- TRUE
  x
}

#' @rdname step_select_weighted
#' @exportS3Method recipes::bake
bake.step_select_weighted <- function(object, new_data, ...) {
  dropped <- setdiff(object$candidates, object$selected)
  new_data[, setdiff(names(new_data), dropped), drop = FALSE]
}

#' @rdname step_select_weighted
#' @export
print.step_select_weighted <- function(x, width = max(20, options()$width - 30), ...) {
  title <- sprintf("Weighted feature selection (%s, top %d) on ", x$criterion, x$top_n)
  recipes::print_step(x$selected, x$terms, x$trained, title, width)
  invisible(x)
}

#' @rdname step_select_weighted
#' @exportS3Method recipes::tidy
tidy.step_select_weighted <- function(x, ...) {
  if (isTRUE(x$trained)) {
    result <- tibble::tibble(terms = x$selected, score = x$scores)
  } else {
    result <- tibble::tibble(terms = recipes::sel2char(x$terms), score = NA_real_)
  }
  result$id <- x$id
  result
}

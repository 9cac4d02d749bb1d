#' weightedinfo: weighted information theory and feature selection
#'
#' Every sample carries a weight. A probability cell (a state, or a pair of states)
#' enters every measure multiplied by the mean weight of its samples, so a weight is
#' not a count: a sample of weight 2 is not two samples, and a sample of weight 0
#' still counts in the probabilities. Weights are used as given: never normalised,
#' never tested for sign, and results are not clamped (a weighted mutual information
#' can be negative). Every measure is in bits, and every answer is the same to the
#' bit on every run and for any number of threads.
#'
#' The measures: [entropy()], [joint_entropy()], [conditional_entropy()],
#' [mutual_information()], [conditional_mutual_information()], [distribution()] and
#' [joint_distribution()]. Feature selection: [select_features()], with every
#' feature's score from [mi_scores()] and [cmi_scores()], binning by [discretize()],
#' and the recipes step [step_select_weighted()].
#'
#' @keywords internal
#' @useDynLib weightedinfo, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"

# The library goes with the namespace, so that a reload (devtools, pkgload) loads the
# new one, once the worker threads that run its code are stopped and joined.
.onUnload <- function(libpath) {
  .wi_stop_workers()
  library.dynam.unload("weightedinfo", libpath)
}

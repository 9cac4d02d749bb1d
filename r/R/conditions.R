# Conditions of the package: every refusal is an error of class weightedinfo_error
# that names the argument it concerns (field `argument`), signalled from the function
# the user called.

abort <- function(message, argument = NULL, class = NULL, call = NULL, ...) {
  condition <- structure(
    class = c(class, "weightedinfo_error", "error", "condition"),
    list(message = message, call = call, argument = argument, ...)
  )
  stop(condition)
}

# The result of an entry point of the binding, or the error its failure record
# describes: the engine's message, prefixed by the column or variable it concerns.
engine_result <- function(result, where_name = function(where) NULL, argument = NULL,
                          call = NULL) {
  if (!inherits(result, "weightedinfo_failure")) {
    return(result)
  }
  where <- if (is.na(result$where)) NULL else where_name(result$where)
  message <- if (is.null(where)) result$message else paste0(where, ": ", result$message)
  class <- if (result$reason == "one_class") "weightedinfo_one_class" else "weightedinfo_engine_error"
  abort(message, argument = argument, class = class, call = call)
}

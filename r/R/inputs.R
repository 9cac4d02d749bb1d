# Checking and converting the arguments into what the binding reads: integer codes
# for factors, characters and logicals, integers as they are, doubles as they are
# (binned by cut points, or by the floor rule), weights as doubles.

# Largest number of distinct values of a double Y read as classes.
max_double_classes <- 20L

is_whole_number <- function(value) {
  is.numeric(value) && length(value) == 1L && !is.na(value) && is.finite(value) &&
    value == floor(value)
}

count_argument <- function(value, name, lowest, highest, call) {
  if (!is_whole_number(value) || value < lowest || value > highest) {
    range <- if (is.finite(highest)) paste0(lowest, " to ", highest) else paste0(lowest, " or more")
    abort(sprintf("`%s` must be a whole number, %s, not %s", name, range,
                  format_value(value)), argument = name, call = call)
  }
  as.integer(value)
}

format_value <- function(value) {
  if (is.null(value)) return("NULL")
  if (length(value) != 1L) return(sprintf("a %s of length %d", class(value)[1L], length(value)))
  if (is.character(value)) return(sprintf("\"%s\"", value))
  format(value)
}

choice_argument <- function(value, name, choices, call) {
  if (!is.character(value) || length(value) != 1L || is.na(value) ||
      !(tolower(value) %in% choices)) {
    abort(sprintf("`%s` must be one of %s, not %s", name,
                  paste0("\"", choices, "\"", collapse = ", "), format_value(value)),
          argument = name, call = call)
  }
  tolower(value)
}

# The first row holding NA, as a sentence ending: "in row 3 (and 2 more)".
first_missing <- function(missing) {
  rows <- which(missing)
  more <- if (length(rows) > 1L) sprintf(" (and %d more)", length(rows) - 1L) else ""
  sprintf("row %d%s", rows[1L], more)
}

# A variable of the measures: list(values (integer or double, for the binding),
# codes (TRUE when values are 0-based codes of levels), levels (the states' names of
# a factor, character or logical)).
variable_of <- function(x, name, call) {
  if (is.null(x) || !is.atomic(x) || (!is.null(dim(x)) && length(dim(x)) > 1L &&
                                      sum(dim(x) > 1L) > 1L)) {
    abort(sprintf("`%s` must be a vector (factor, character, logical, integer or double)",
                  name), argument = name, call = call)
  }
  if (length(x) == 0L) {
    abort(sprintf("`%s` must hold at least one value", name), argument = name, call = call)
  }
  if (is.complex(x) || is.raw(x)) {
    abort(sprintf("`%s` must be a factor, character, logical, integer or double vector, not %s",
                  name, typeof(x)), argument = name, call = call)
  }
  if (anyNA(x)) {
    abort(sprintf("`%s` holds NA in %s: every sample needs a value", name,
                  first_missing(is.na(x))), argument = name, class = "weightedinfo_missing",
          call = call)
  }
  if (is.factor(x)) {
    return(list(values = as.integer(x) - 1L, codes = TRUE, levels = levels(x),
                ordered = is.ordered(x)))
  }
  if (is.character(x)) {
    levels <- sort(unique(x))
    return(list(values = match(x, levels) - 1L, codes = TRUE, levels = levels, ordered = FALSE))
  }
  if (is.logical(x)) {
    return(list(values = as.integer(x), codes = FALSE, levels = NULL, logical = TRUE))
  }
  values <- as.vector(x)
  if (is.integer(values)) return(list(values = values, codes = FALSE, levels = NULL))
  list(values = as.double(values), codes = FALSE, levels = NULL)
}

same_length <- function(variables, names, call) {
  lengths <- vapply(variables, function(v) length(v$values), integer(1))
  if (any(lengths != lengths[1L])) {
    other <- which(lengths != lengths[1L])[1L]
    abort(sprintf("`%s` must hold one value per sample of `%s` (%d), not %d", names[other],
                  names[1L], lengths[1L], lengths[other]), argument = names[other], call = call)
  }
  lengths[1L]
}

# One double per sample; NULL gives every weight 1. NA is refused; NaN and infinite
# weights are used as given.
weights_of <- function(weights, n, call, name = "weights") {
  if (is.null(weights)) return(rep(1, n))
  if (!(is.numeric(weights) || is.logical(weights)) || is.factor(weights) ||
      !is.null(dim(weights)) && sum(dim(weights) > 1L) > 1L) {
    abort(sprintf("`%s` must be a numeric vector, one weight per sample", name),
          argument = name, call = call)
  }
  if (length(weights) != n) {
    abort(sprintf("`%s` must hold one weight per sample (%d), not %d", name, n,
                  length(weights)), argument = name, call = call)
  }
  # anyNA() is TRUE for NaN too, which is a weight: the rows are looked at only then.
  if (anyNA(weights)) {
    missing <- is.na(weights) & !is.nan(weights)
    if (any(missing)) {
      abort(sprintf("`%s` holds NA in %s: every sample needs a weight", name,
                    first_missing(missing)), argument = name, class = "weightedinfo_missing",
            call = call)
    }
  }
  as.double(weights)
}

# The class labels of a selection as integer codes: factors by their levels, characters
# by their sorted values, logicals and integers as they are, doubles as classes of their
# sorted distinct values (at most max_double_classes of them).
class_codes <- function(Y, n, call, name = "Y") {
  if (is.data.frame(Y) && ncol(Y) == 1L) Y <- Y[[1L]]
  if (is.null(Y) || !is.atomic(Y) || is.complex(Y) || is.raw(Y) ||
      (!is.null(dim(Y)) && sum(dim(Y) > 1L) > 1L)) {
    abort(sprintf("`%s` must be a factor, character, logical or integer vector of class labels",
                  name), argument = name, call = call)
  }
  if (length(Y) != n) {
    abort(sprintf("`%s` must hold one class label per sample of `X` (%d), not %d", name, n,
                  length(Y)), argument = name, call = call)
  }
  if (anyNA(Y)) {
    abort(sprintf("`%s` holds NA in %s: every sample needs a class", name,
                  first_missing(is.na(Y))), argument = name, class = "weightedinfo_missing",
          call = call)
  }
  if (is.factor(Y)) {
    codes <- as.integer(Y)
  } else if (is.character(Y)) {
    codes <- match(Y, sort(unique(Y)))
  } else if (is.logical(Y) || is.integer(Y)) {
    codes <- as.integer(Y)
  } else {
    if (any(!is.finite(Y))) {
      abort(sprintf("`%s` holds infinite values: class labels must be finite", name),
            argument = name, call = call)
    }
    classes <- sort(unique(as.vector(Y)))
    if (length(classes) > max_double_classes) {
      abort(sprintf(paste0("`%s` looks continuous (%d distinct double values), and the selection ",
                           "ranks features against class labels: bin a continuous target first, ",
                           "or give classes as a factor, character or integer vector"),
                    name, length(classes)),
            argument = name, class = "weightedinfo_continuous", call = call)
    }
    codes <- match(as.vector(Y), classes)
  }
  # codes are integers without NA: one class when the smallest is the largest.
  if (min(codes) == max(codes)) {
    abort(sprintf("`%s` holds one class only: no feature can tell classes apart", name),
          argument = name, class = "weightedinfo_one_class", call = call)
  }
  as.vector(codes)
}

column_label <- function(names, j) {
  if (is.null(names)) sprintf("column %d", j) else sprintf("column %d (\"%s\")", j, names[j])
}

refuse_missing_column <- function(missing, names, j, call) {
  if (any(missing)) {
    abort(sprintf("`X` holds NA in %s, %s: every sample needs a value", column_label(names, j),
                  first_missing(missing)), argument = "X", class = "weightedinfo_missing",
          call = call)
  }
}

# The features of a selection or of the scores, as the binding reads them:
# list(kind (0 columns, 1 dense matrix, 2 the slots of a dgCMatrix, read in place as
# the engine's sparse columns), n, m, data, binning, n_bins, names). binning is the engine's strategy for double columns ("auto" 0, "quantile" 1,
# "uniform" 2) or -1 for the floor rule; the binding learns the bins of each column,
# and refuses NA (and, in a binned column, infinite values) as it prepares it.
feature_input <- function(X, binning, n_bins, call) {
  X <- column_compressed(X)
  strategy <- match(binning, c("auto", "quantile", "uniform"), nomatch = 0L) - 1L
  described <- function(kind, n, m, data, names) {
    list(kind = kind, n = n, m = m, data = data, binning = strategy, n_bins = n_bins,
         names = names)
  }
  if (is.data.frame(X)) {
    m <- ncol(X)
    n <- nrow(X)
    names <- names(X)
    check_shape(n, m, call)
    data <- vector("list", m)
    for (j in seq_len(m)) {
      column <- X[[j]]
      if (!is.atomic(column) || is.complex(column) || is.raw(column) ||
          (!is.null(dim(column)) && length(dim(column)) > 1L)) {
        abort(sprintf("`X`'s %s must be a factor, character, logical, integer or double vector",
                      column_label(names, j)), argument = "X", call = call)
      }
      data[[j]] <- if (is.factor(column)) {
        as.integer(column)
      } else if (is.character(column)) {
        match(column, sort(unique(column)))
      } else if (is.logical(column) || is.integer(column)) {
        as.vector(as.integer(column))
      } else {
        as.vector(as.double(column))
      }
    }
    return(described(0L, n, m, data, names))
  }
  if (inherits(X, "dgCMatrix")) {
    check_shape(X@Dim[1L], X@Dim[2L], call)
    return(described(2L, X@Dim[1L], X@Dim[2L], sparse_slots(X, call), X@Dimnames[[2L]]))
  }
  if (is.matrix(X) && (is.numeric(X) || is.logical(X))) {
    check_shape(nrow(X), ncol(X), call)
    return(described(1L, nrow(X), ncol(X), X, colnames(X)))
  }
  abort(paste0("`X` must be a data frame, a numeric, integer or logical matrix, or a ",
               "sparse matrix of the Matrix package"), argument = "X", call = call)
}

# Any other sparse matrix of the Matrix package (triplet or row-compressed, logical,
# pattern or symmetric) as the dgCMatrix of the same entries, converted once; X itself
# otherwise.
column_compressed <- function(X) {
  # isS4() first: methods::is() takes tens of microseconds even of a plain matrix.
  if (isS4(X) && methods::is(X, "sparseMatrix") && !methods::is(X, "dgCMatrix")) {
    X <- methods::as(methods::as(methods::as(X, "CsparseMatrix"), "generalMatrix"), "dMatrix")
  }
  X
}

check_shape <- function(n, m, call) {
  if (n < 1L || m < 1L) {
    abort(sprintf("`X` must hold at least one sample and one feature, not %d x %d", n, m),
          argument = "X", call = call)
  }
}

# The slots p, i and x of a dgCMatrix, which the binding reads in place, once the column
# pointers are found to describe its columns (the binding checks the row numbers of each
# column as it reads it).
sparse_slots <- function(X, call) {
  p <- X@p
  m <- X@Dim[2L]
  if (anyNA(p) || length(p) != m + 1L || p[1L] != 0L || p[m + 1L] != length(X@i) ||
      length(X@x) != length(X@i) || is.unsorted(p)) {
    abort(paste0("`X` is a malformed dgCMatrix: its column pointers (slot p) do not ",
                 "describe its stored entries (slots i and x)"), argument = "X", call = call)
  }
  list(p = p, i = X@i, x = if (is.double(X@x)) X@x else as.double(X@x))
}

refuse_malformed_column <- function(names, j, call) {
  abort(sprintf(paste0("`X` is a malformed dgCMatrix: the row numbers of %s (slot i) must ",
                       "ascend within the rows of the matrix"), column_label(names, j)),
        argument = "X", call = call)
}

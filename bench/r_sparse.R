# The R package on a seeded document-term matrix: time and peak memory of mi_scores,
# select_features (MIM, JMI, mRMR, CMIM; k = 20, auto binning, one thread) and discretize
# on the dgCMatrix, beside the same calls on its dense copy (as.matrix), as a Markdown
# table of one run; each pair's answers compared by their bits.
#
#   Rscript bench/r_sparse.R [LIBRARY [N M DENSITY]]   # default build-r/lib, 5000 50000 0.005
#
# The matrix: term ranks from a Zipf law (exponent 1.1) for the tokens of every document,
# term counts summed, tf-idf values (smoothed idf, rows of unit length) in a dgCMatrix
# (tokens are drawn until the stored entries reach the density); three classes set by
# five planted terms of middling frequency, 5% of the labels random. Every measurement
# runs in a fresh R process that builds the same matrix from the seed (and its dense copy
# for a dense row); its peak memory is the growth of the process's peak resident memory
# during the call (the peak is reset just before it), set beside the bytes of the input;
# the process maps every block of 64 KiB or more on its own (MALLOC_MMAP_THRESHOLD_), so
# that the call's blocks cannot hide in heap memory that building the matrix freed.
# Not part of the tests.

document_term <- function(n, m, density, seed = 21L) {
  set.seed(seed)
  target <- round(n * m * density)
  rank_weights <- (1:m)^-1.1
  order <- sample.int(m)
  X <- Matrix::sparseMatrix(i = integer(0), j = integer(0), x = numeric(0), dims = c(n, m))
  while (length(X@x) < target) {
    tokens <- ceiling(1.2 * (target - length(X@x))) + 1
    terms <- order[sample.int(m, tokens, TRUE, prob = rank_weights)]
    X <- X + Matrix::sparseMatrix(i = sample.int(n, tokens, TRUE), j = terms, x = 1,
                                  dims = c(n, m))
  }
  frequency <- diff(X@p)
  idf <- log((1 + n) / (1 + frequency)) + 1
  X@x <- (1 + log(X@x)) * rep(idf, frequency)
  lengths <- sqrt(Matrix::rowSums(X^2))
  X <- Matrix::Diagonal(x = 1 / pmax(lengths, 1e-300)) %*% X
  middling <- which(frequency > 0.02 * n & frequency < 0.2 * n)
  planted <- if (length(middling) >= 5L) sample(middling, 5L) else 1:5
  present <- as.matrix(X[, planted]) > 0
  labels <- pmin((present[, 1] | present[, 2]) +
                   2L * (present[, 3] & !present[, 4]) * (!present[, 5]), 2L)
  noisy <- runif(n) < 0.05
  labels[noisy] <- sample(0:2, sum(noisy), TRUE)
  list(X = methods::as(X, "CsparseMatrix"), y = as.integer(labels))
}

resident_bytes <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(strsplit(trimws(sub(".*:", "", line)), " +")[[1L]][1L]) * 1024
}

# One measurement in this process: prints "seconds peak input_bytes stored" and saves the
# answer (for discretize, each column's sum of states) to answer_file.
measure <- function(method, form, weighted, n, m, density, answer_file) {
  data <- document_term(n, m, density)
  X <- if (form == "dense") as.matrix(data$X) else data$X
  stored <- length(data$X@x)
  data$X <- NULL
  w <- if (weighted) {
    set.seed(22)
    runif(n, 0.5, 2)
  }
  call <- switch(method,
    scores = function() mi_scores(X, data$y, weights = w),
    discretize = function() discretize(X),
    function() select_features(X, data$y, 20, method, weights = w))
  invisible(gc())
  writeLines("5", "/proc/self/clear_refs")
  before <- resident_bytes("VmRSS")
  started <- proc.time()[["elapsed"]]
  answer <- call()
  seconds <- proc.time()[["elapsed"]] - started
  peak <- resident_bytes("VmHWM") - before
  if (method == "discretize") answer <- as.vector(Matrix::colSums(answer)) * 1
  saveRDS(answer, answer_file)
  cat(sprintf("%.4f %.0f %.0f %d\n", seconds, peak, as.numeric(utils::object.size(X)), stored))
}

arguments <- commandArgs(trailingOnly = TRUE)
if (length(arguments) > 0L && arguments[1L] == "--measure") {
  library(weightedinfo, lib.loc = arguments[2L])
  measure(arguments[3L], arguments[4L], arguments[5L] == "TRUE", as.integer(arguments[6L]),
          as.integer(arguments[7L]), as.numeric(arguments[8L]), arguments[9L])
  quit(save = "no")
}

library_folder <- if (length(arguments) >= 1L) arguments[1L] else "build-r/lib"
shape <- if (length(arguments) >= 4L) arguments[2:4] else c("5000", "50000", "0.005")
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
rows <- list(
  list("`mi_scores`", "scores", FALSE),
  list("MIM, k = 20", "mim", FALSE),
  list("JMI, k = 20", "jmi", FALSE),
  list("mRMR, k = 20", "mrmr", FALSE),
  list("CMIM, k = 20", "cmim", FALSE),
  list("`discretize` (quantile, 10 bins)", "discretize", FALSE),
  list("`mi_scores`, random weights", "scores", TRUE),
  list("JMI, k = 20, random weights", "jmi", TRUE),
  list("CMIM, k = 20, random weights", "cmim", TRUE)
)
run <- function(row, form) {
  answer_file <- tempfile(fileext = ".rds")
  on.exit(unlink(answer_file))
  output <- system2("Rscript", c(script, "--measure", library_folder, row[[2L]], form,
                                 row[[3L]], shape, answer_file), stdout = TRUE,
                    env = "MALLOC_MMAP_THRESHOLD_=65536")
  fields <- strsplit(output[length(output)], " ")[[1L]]
  list(seconds = as.numeric(fields[1L]), peak = as.numeric(fields[2L]) / 2^20,
       input = as.numeric(fields[3L]) / 2^20, stored = as.numeric(fields[4L]),
       answer = readRDS(answer_file))
}
cat(sprintf("%s x %s at density %s, one thread, load average at the start %s\n\n", shape[1L],
            shape[2L], shape[3L], strsplit(readLines("/proc/loadavg"), " ")[[1L]][1L]))
cat("| call | dgCMatrix (s) | peak (MiB) | as.matrix (s) | peak (MiB) | sparse / dense time | same bits |\n")
cat("|---|---|---|---|---|---|---|\n")
for (row in rows) {
  sparse <- run(row, "sparse")
  dense <- run(row, "dense")
  cat(sprintf("| %s | %.2f | %.1f | %.2f | %.1f | %.3f | %s |\n", row[[1L]], sparse$seconds,
              sparse$peak, dense$seconds, dense$peak, sparse$seconds / dense$seconds,
              if (identical(sparse$answer, dense$answer)) "yes" else "no"))
}
cat(sprintf("\nInput: the dgCMatrix %.1f MiB (%s stored entries), its dense copy %.1f MiB.\n",
            sparse$input, format(sparse$stored, big.mark = ","), dense$input))

# The timing half of bench/r_select.py: select_features on the data it wrote, the
# fastest of `repeats` calls with one thread and with `threads`; prints both times and
# writes the picks and scores of the one-thread call beside the data.
#
#   Rscript bench/r_select_time.R LIBRARY FOLDER N M K CRITERION THREADS REPEATS
arguments <- commandArgs(trailingOnly = TRUE)
library(weightedinfo, lib.loc = arguments[1])
folder <- arguments[2]
n <- as.integer(arguments[3])
m <- as.integer(arguments[4])
k <- as.integer(arguments[5])
criterion <- arguments[6]
threads <- as.integer(arguments[7])
repeats <- as.integer(arguments[8])
X <- matrix(readBin(file.path(folder, "X.bin"), "integer", n * m, size = 4), n, m)
y <- readBin(file.path(folder, "y.bin"), "integer", n, size = 4)
w <- readBin(file.path(folder, "w.bin"), "double", n)
fastest <- function(threads) {
  best <- Inf
  for (run in seq_len(repeats)) {
    # Sys.time() resolves microseconds; proc.time() only milliseconds, too coarse for
    # calls of a few milliseconds.
    started <- Sys.time()
    result <- suppressWarnings(select_features(X, y, k, criterion, weights = w, threads = threads))
    best <- min(best, as.double(Sys.time()) - as.double(started))
  }
  list(time = best, result = result)
}
one <- fastest(1L)
many <- fastest(threads)
writeBin(as.integer(one$result$selection), file.path(folder, "selection.bin"), size = 4)
writeBin(as.double(one$result$score), file.path(folder, "score.bin"))
cat(sprintf("%.6f %.6f\n", one$time, many$time))

# Numbers compared by their bits: the same bits, or NaN against NaN.
bits <- function(values) {
  raw <- writeBin(as.double(values), raw(), endian = "little")
  hex <- apply(matrix(as.integer(raw), nrow = 8L), 2L, function(b) paste(sprintf("%02x", rev(b)), collapse = ""))
  hex[is.nan(values)] <- "NaN"
  hex
}

expect_bits <- function(actual, expected, label = NULL) {
  expect_identical(bits(actual), bits(expected), label = label)
}

# Seeded weights of the six kinds the engine is tested with.
weights_of_kind <- function(kind, n) {
  switch(kind,
    ones = rep(1, n),
    random = runif(n, 0.1, 5),
    zero = rep(0, n),
    negative = runif(n, -2, 3),
    nan = replace(runif(n, 0.1, 5), n %/% 2L + 1L, NaN),
    inf = replace(runif(n, 0.1, 5), 1L, Inf)
  )
}

weight_kinds <- c("ones", "random", "zero", "negative", "nan", "inf")

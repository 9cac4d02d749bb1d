# The shared answer tables of the MEX files (tests/gateway_cases of the checkout,
# shipped in the package under gateway_cases/): their cases as lists of inputs and
# expected outputs, values as doubles.

parse_case_value <- function(word) {
  if (startsWith(word, "0x")) {
    digits <- substring(word, seq(3L, 17L, 2L), seq(4L, 18L, 2L))
    return(readBin(as.raw(strtoi(rev(digits), 16L)), "double", 1L, endian = "little"))
  }
  as.numeric(word)
}

parse_case_matrix <- function(words) {
  shape <- as.numeric(strsplit(words[2L], "x", fixed = TRUE)[[1L]])
  count <- shape[1L] * shape[2L]
  values <- words[-(1:2)]
  data <- if (any(shape > 1e8)) {
    NULL
  } else if (length(values) == 0L) {
    numeric(count)
  } else if (values[1L] == "fill") {
    rep(parse_case_value(values[2L]), count)
  } else if (values[1L] == "range") {
    parse_case_value(values[2L]) + seq_len(count) - 1
  } else if (values[1L] == "mod") {
    (seq_len(count) - 1) %% parse_case_value(values[2L])
  } else if (values[1L] == "unstored") {
    NULL
  } else {
    vapply(values, parse_case_value, numeric(1), USE.NAMES = FALSE)
  }
  list(class = words[1L], rows = shape[1L], cols = shape[2L],
       values = if (is.null(data)) NULL else matrix(data, shape[1L], shape[2L]))
}

read_cases <- function(path) {
  fixtures <- list()
  cases <- list()
  current <- NULL
  for (line in readLines(path)) {
    if (grepl("^\\s*(#|$)", line)) next
    words <- strsplit(trimws(line), "\\s+")[[1L]]
    key <- words[1L]
    rest <- words[-1L]
    if (key == "fixture") {
      fixtures[[rest[1L]]] <- parse_case_matrix(rest[-1L])
    } else if (key == "case") {
      current <- list(name = rest[1L], inputs = list(), outputs = list(), plain = TRUE)
    } else if (key == "in") {
      input <- if (length(rest) == 1L) fixtures[[rest[1L]]] else parse_case_matrix(rest)
      current$inputs[[length(current$inputs) + 1L]] <- input
    } else if (key == "out") {
      current$outputs[[as.character(as.integer(rest[1L]))]] <- parse_case_matrix(c("double", rest[-1L]))
    } else if (key %in% c("print", "error", "limit", "only")) {
      current$plain <- FALSE
    } else if (key == "mex") {
      current$mex <- rest[1L]
    } else if (key == "nargout") {
      current$nargout <- as.integer(rest[1L])
    } else if (key == "end") {
      cases[[length(cases) + 1L]] <- current
    }
  }
  cases
}

gateway_cases <- function(file) {
  folder <- system.file("gateway_cases", package = "weightedinfo")
  if (!nzchar(folder)) folder <- Sys.getenv("WEIGHTEDINFO_GATEWAY_CASES")
  path <- file.path(folder, file)
  if (!nzchar(folder) || !file.exists(path)) skip("the gateway case tables are not shipped here")
  read_cases(path)
}

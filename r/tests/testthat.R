library(testthat)
library(weightedinfo)

test_check("weightedinfo")

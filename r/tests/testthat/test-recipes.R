test_that("the recipes step selects on the training data, keeps the picks and lists them", {
  skip_if_not_installed("recipes")
  skip_if_not_installed("mlbench")
  data("BreastCancer", package = "mlbench", envir = environment())
  cancer <- stats::na.omit(BreastCancer[, -1])
  weights <- ifelse(cancer$Class == "malignant", 3, 1)
  training <- cancer[seq(1, nrow(cancer), 2), ]
  testing <- cancer[seq(2, nrow(cancer), 2), ]
  recipe <- recipes::recipe(Class ~ ., data = training)
  recipe <- step_select_weighted(recipe, recipes::all_predictors(), outcome = "Class", top_n = 3,
                                 criterion = "cmim", weights = weights[seq(1, nrow(cancer), 2)])
  expect_identical(recipes::tidy(recipe, number = 1)$score, NA_real_)
  prepped <- recipes::prep(recipe, training = training)
  expected <- select_features(training[, -10], training$Class, 3, "cmim",
                              weights = weights[seq(1, nrow(cancer), 2)])
  listed <- recipes::tidy(prepped, number = 1)
  expect_identical(listed$terms, names(expected$selection))
  expect_bits(listed$score, unname(expected$score))
  baked <- recipes::bake(prepped, new_data = testing)
  expect_identical(names(baked), c(intersect(names(training), names(expected$selection)), "Class"))
  expect_identical(nrow(baked), nrow(testing))
  expect_output(print(prepped), "Weighted feature selection")
})

test_that("the step takes its weights from a column and refuses a missing outcome", {
  skip_if_not_installed("recipes")
  skip_if_not_installed("modeldata")
  data("credit_data", package = "modeldata", envir = environment())
  credit <- stats::na.omit(credit_data)
  credit$weight <- ifelse(credit$Status == "bad", 2, 1)
  recipe <- recipes::recipe(Status ~ ., data = credit)
  prepped <- recipes::prep(step_select_weighted(recipe, recipes::all_predictors(), outcome = "Status",
                                                top_n = 4, weights = "weight"), training = credit)
  expected <- select_features(credit[, setdiff(names(credit), c("Status", "weight"))], credit$Status, 4,
                              weights = credit$weight)
  expect_identical(recipes::tidy(prepped, number = 1)$terms, names(expected$selection))
  expect_false("weight" %in% names(expected$selection))
  expect_error(recipes::prep(step_select_weighted(recipe, recipes::all_predictors(), outcome = "Class",
                                                  top_n = 2), training = credit),
               class = "weightedinfo_error")
  expect_error(step_select_weighted(recipe, recipes::all_predictors(), outcome = "Status", top_n = 0),
               class = "weightedinfo_error")
})

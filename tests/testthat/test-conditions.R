# The one condition constructor, the value describer and the number format.

test_that("conditions are built as base R builds them, with their classes and call", {
  call <- quote(forest_density(x, region, seed = 1L))
  ns <- asNamespace("cobaltWren")
  expect_identical(ns$new_condition("bad x", c("my_a", "my_b"), call),
                   errorCondition("bad x", class = c("my_a", "my_b"), call = call))
  expect_identical(ns$new_condition("odd x", "my_a", kind = "warning"),
                   warningCondition("odd x", class = "my_a"))
  err <- catch_condition(ns$abort_bad_input("bad x", "my_a", call))
  expect_identical(class(err), c("my_a", "cobaltWren_bad_argument", "error", "condition"))
  expect_identical(conditionCall(err), call)
  w <- catch_condition(ns$warn("odd x", "my_a", call))
  expect_identical(class(w), c("my_a", "warning", "condition"))
  # The argument error names its argument and describes what it got; its
  # call is the caller's.
  f <- function(n) ns$abort_arg("n", "one whole number", n)
  err <- catch_condition(f("3"))
  expect_identical(conditionMessage(err), "`n` must be one whole number, not character 3.")
  expect_identical(conditionCall(err), quote(f("3")))
})

test_that("values are described by kind and shape, single values by themselves", {
  describe <- cobaltWren:::describe
  cases <- list(
    list(NULL, "NULL"),
    list(sum, "a function"),
    list(globalenv(), "an environment"),
    list(data.frame(a = 1:3), "a data frame"),
    list(list(1, "a"), "a list of length 2"),
    list(new("externalptr"), "an external pointer"),
    list(quote(x), "a symbol"),
    list(quote(f(x)), "a call"),
    list(matrix(0L, 2, 3), "a 2 x 3 integer matrix"),
    list(2.5, "double 2.5"),
    list(2147483648, "double 2147483648"),
    list(NA, "logical NA"),
    list("yes", "character yes"),
    list(1:3, "an integer vector of length 3"),
    list(numeric(0), "a double vector of length 0"),
    list(c(1, NA, Inf), "a double vector of length 3 with missing values"),
    list(c(1, -Inf), "a double vector of length 2 with infinite values"),
    list(c(TRUE, NA), "a logical vector of length 2")
  )
  for (case in cases) expect_identical(describe(case[[1]]), case[[2]], label = case[[2]])
})

test_that("numbers print with seven significant digits, each on its own", {
  format_number <- cobaltWren:::format_number
  expect_identical(
    format_number(c(0, -1.5, 2.5, 609731.7, 676988.94, 1 / 3, 1e5, 1e-4, 123456789, 2^31)),
    c("0", "-1.5", "2.5", "609731.7", "676988.9", "0.3333333", "100000", "0.0001",
      "1.234568e+08", "2.147484e+09"))
  expect_identical(format_number(c(NaN, Inf, -Inf, NA)), c("NaN", "Inf", "-Inf", "NA"))
  expect_identical(cobaltWren:::format_point(c(0.5, 1 / 3)), "(0.5, 0.3333333)")
  expect_identical(cobaltWren:::format_box(c(0, -1), c(1, 2.5)), "[0, 1] x [-1, 2.5]")
})

test_that("a box reads the same in a region, a fit, a summary and an error", {
  lower <- c(609731.7, 5000.25)
  upper <- c(676988.94, 5555.5)
  box <- "[609731.7, 676988.9] x [5000.25, 5555.5]"
  region <- region_box(lower, upper)
  expect_identical(format(region)[3], paste("  bounding box:", box))
  inside <- cbind(lower[1] + (upper[1] - lower[1]) * c(0.2, 0.5, 0.7),
                  lower[2] + (upper[2] - lower[2]) * c(0.3, 0.6, 0.9))
  fit <- forest_density(inside, region, n_trees = 1, max_depth = 1, n_mc = 4, seed = 1L)
  expect_identical(format(fit)[3], paste("  box:   ", box))
  s <- summary(fit)
  text <- format(s)
  expect_identical(text[3], sprintf("Box: %s (volume %s)", box,
                                    cobaltWren:::format_number(prod(upper - lower))))
  # The densities at the training points, as print() lays out a named vector.
  expect_identical(strsplit(trimws(text[8]), " +")[[1]],
                   unname(cobaltWren:::format_number(s$fitted)))
  expect_identical(gsub(" +", " ", trimws(text[7])), paste(names(s$fitted), collapse = " "))
  expect_identical(nchar(text[7]), nchar(text[8]))
  err <- catch_condition(forest_density(rbind(inside, upper + 1), region, seed = 1L))
  expect_match(conditionMessage(err), sprintf("bounding box of the region (%s)", box),
               fixed = TRUE)
  set.seed(1)
  walk <- sample_level_set(1, function(p) sum(p) - 1, start = c(1 / 3, 2 / 3), step_sd = 1e-3,
                           tolerance = 0.25, progress = FALSE)
  expect_identical(format(walk)[2], "  band: |f| < 0.25, step_sd 0.001, start (0.3333333, 0.6666667)")
})

# sample_level_set(): its argument checks, the walk it returns, and how the
# result prints.

circle <- function(p) sum(p^2) - 1

test_that("sample_level_set() refuses bad arguments, naming them", {
  good <- list(n = 3, f = circle, start = c(1, 0), step_sd = 0.1, tolerance = 0.2,
               progress = FALSE)
  count <- "`n` must be one whole number between 0 and 2147483647, not %s."
  tol <- "`tolerance` must be one number > 0, not %s."
  sd <- "`step_sd` must be one finite number >= 0, not %s."
  fun <- "`f` must be a function, not %s."
  point <- "`start` must be a numeric vector of finite values, not %s."
  flag <- "`progress` must be TRUE or FALSE, not %s."
  cases <- list(
    list("n", -1, count, "double -1"),
    list("n", 2.5, count, "double 2.5"),
    list("n", NA, count, "logical NA"),
    list("n", NA_integer_, count, "integer NA"),
    list("n", Inf, count, "double Inf"),
    list("n", 2^31, count, "double 2147483648"),
    list("n", "3", count, "character 3"),
    list("n", c(1, 2), count, "a double vector of length 2"),
    list("n", TRUE, count, "logical TRUE"),
    list("n", NULL, count, "NULL"),
    list("f", "circle", fun, "character circle"),
    list("f", NULL, fun, "NULL"),
    list("f", list(circle), fun, "a list of length 1"),
    list("start", "a", point, "character a"),
    list("start", list(1, 0), point, "a list of length 2"),
    list("start", c(1, NA), point, "a double vector of length 2 with missing values"),
    list("start", c(1, Inf), point, "a double vector of length 2 with infinite values"),
    list("start", NaN, point, "double NaN"),
    list("start", 1 + 0i, point, "complex 1+0i"),
    list("start", matrix(0, 1, 2), point, "a 1 x 2 double matrix"),
    list("start", NULL, point, "NULL"),
    list("step_sd", -0.1, sd, "double -0.1"),
    list("step_sd", Inf, sd, "double Inf"),
    list("step_sd", NA_real_, sd, "double NA"),
    list("step_sd", "a", sd, "character a"),
    list("step_sd", numeric(0), sd, "a double vector of length 0"),
    list("tolerance", 0, tol, "double 0"),
    list("tolerance", -1, tol, "double -1"),
    list("tolerance", NA, tol, "logical NA"),
    list("tolerance", NaN, tol, "double NaN"),
    list("tolerance", "0.1", tol, "character 0.1"),
    list("tolerance", c(0.1, 0.2), tol, "a double vector of length 2"),
    list("progress", NA, flag, "logical NA"),
    list("progress", "yes", flag, "character yes"),
    list("progress", 1, flag, "double 1"),
    list("progress", c(TRUE, FALSE), flag, "a logical vector of length 2")
  )
  for (case in cases) {
    args <- good
    args[case[[1]]] <- list(case[[2]])
    label <- sprintf("%s = %s", case[[1]], deparse(case[[2]]))
    set.seed(1)
    cond <- catch_condition(do.call("sample_level_set", args))
    expect_s3_class(cond, "cobaltWren_bad_argument")
    expect_identical(conditionMessage(cond), sprintf(case[[3]], case[[4]]), label = label)
    expect_identical(conditionCall(cond)[[1]], quote(sample_level_set), label = label)
    expect_identical(current_seed(), seed_after_normals(seed_state(1), 0), label = label)
  }
})

test_that("sample_level_set() returns the raw walk's points, classed", {
  cases <- list(
    list(n = 20, f = circle, start = c(1, 0), step_sd = 0.05, tolerance = 0.02),
    list(n = 5L, f = sum, start = c(a = 1L, b = -1L), step_sd = 0.5, tolerance = 0.5),
    list(n = 0, f = circle, start = c(1, 0, 0), step_sd = 1, tolerance = 1),
    list(n = 4, f = function(p) 0, start = numeric(0), step_sd = 0, tolerance = Inf)
  )
  for (case in cases) {
    set.seed(21)
    out <- capture.output(
      pts <- sample_level_set(case$n, case$f, case$start, case$step_sd, case$tolerance,
                              progress = FALSE)
    )
    seed_wrapped <- current_seed()
    set.seed(21)
    raw <- walk_raw(as.integer(case$n), as.double(case$start), case$f, case$step_sd,
                    case$tolerance, FALSE)
    label <- deparse(case[c("n", "start")])
    expect_identical(out, character(0), label = label)
    expect_identical(class(pts), c("cobaltWren_walk", "matrix", "array"), label = label)
    expect_identical(seed_wrapped, current_seed(), label = label)
    plain <- pts
    attr(plain, "walk") <- NULL
    expect_identical(unclass(plain), raw, label = label)
  }
})

test_that("sample_level_set() shows the bar only when asked", {
  set.seed(4)
  out <- capture.output(pts <- sample_level_set(3, function(p) 0, 0, progress = TRUE), cat("|"))
  expect_identical(out, paste0(ref_progress_text(3L), "|"))
})

test_that("a walk prints a header and its first points, and subsets to a plain matrix", {
  pts <- circle_walk()
  lines <- capture.output(out <- print(pts, n = 2))
  expect_identical(out, pts)
  expect_identical(lines[1:2], c("<cobaltWren walk> 40 points in 2 dimensions",
                                 "  band: |f| < 0.05, step_sd 0.05, start (1, 0)"))
  expect_identical(lines[length(lines)], "# ... with 38 more points")
  expect_identical(length(lines), 6L)  # header, column names, two rows, footer
  first <- pts[1:2, ]
  expect_identical(class(first), c("matrix", "array"))
  expect_null(attr(first, "walk"))
  expect_identical(pts[, 1], as.numeric(unclass(pts)[, 1]))
  expect_identical(rowSums(pts^2) > 0, rep(TRUE, 40))
  empty <- sample_level_set(0, function(p) sum(p), start = c(0, 0), progress = FALSE)
  expect_identical(capture.output(print(empty)), c("<cobaltWren walk> 0 points in 2 dimensions",
                                                   "  band: |f| < 0.01, step_sd 0.1, start (0, 0)"))
})

# plot() of a walk in one, two and more dimensions.

test_that("plot() draws walks in 1, 2 and 3 dimensions", {
  calls <- 0
  set.seed(4)
  counted <- sample_level_set(20, function(p) { calls <<- calls + 1; sum(p^2) - 1 },
                              start = c(1, 0), step_sd = 0.05, tolerance = 0.05, progress = FALSE)
  calls <- 0
  expect_identical(with_null_device(plot(counted, grid = 7)), counted)
  expect_identical(calls, 49)  # the contour evaluates f once per lattice point
  calls <- 0
  with_null_device(plot(counted, contour = FALSE))
  expect_identical(calls, 0)
  for (start in list(1, c(1, 0, 0), c(1, 0, 0, 0))) {
    walk <- circle_walk(15, start)
    expect_identical(with_null_device(plot(walk)), walk)
  }
  empty <- sample_level_set(0, function(p) sum(p), start = c(0, 0), progress = FALSE)
  expect_identical(with_null_device(plot(empty)), empty)
})

# plot() of a density in one, two and more dimensions.

test_that("plot() draws densities in 1, 2 and 3 dimensions and returns what it drew", {
  fit2 <- disk_fit(n_trees = 3, max_depth = 3, n_mc = 10)
  drawn <- with_null_device(plot(fit2, grid = 21))
  expect_identical(dim(drawn$z), c(21L, 21L))
  corner_and_centre <- c(drawn$z[1, 1], drawn$z[11, 11])
  expect_identical(is.na(corner_and_centre), c(TRUE, FALSE))  # blank outside the disk
  expect_identical(drawn$z[11, 11], predict(fit2, c(0, 0)))
  expect_silent(with_null_device(plot(fit2, grid = 5, points = FALSE, main = "no points")))

  fit1 <- forest_density(c(0.1, 0.2, 0.5, 0.9), region_box(0, 1), n_trees = 2, max_depth = 1,
                         n_mc = 5)
  curve <- with_null_device(plot(fit1, grid = 11))
  expect_identical(curve$x, seq(0, 1, length.out = 11))
  expect_identical(curve$y, predict(fit1, curve$x))

  cube <- region_box(c(0, 0, 0), c(1, 1, 1))
  fit3 <- forest_density(cbind(c(0.1, 0.5, 0.9), c(0.2, 0.4, 0.6), c(0.3, 0.3, 0.8)), cube,
                         n_trees = 2, max_depth = 1, n_mc = 5)
  expect_identical(with_null_device(plot(fit3)), predict(fit3))

  err <- catch_condition(with_null_device(plot(fit2, grid = 1)))
  expect_identical(conditionMessage(err), "`grid` must be one whole number between 2 and 2000, not double 1.")
})

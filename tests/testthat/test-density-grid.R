# A fit on a grid of cells: data frames, spatstat images and terra rasters,
# each evaluated in one call of the estimator.

# How many times the estimator runs while `expr` is evaluated.
native_calls <- function(expr) {
  calls <- 0
  suppressMessages(trace("forest_native", tracer = function() calls <<- calls + 1, print = FALSE,
                         where = asNamespace("cobaltWren")))
  on.exit(suppressMessages(untrace("forest_native", where = asNamespace("cobaltWren"))))
  force(expr)
  calls
}

test_that("as.data.frame() gives every cell, 0 outside the region, as predict() does", {
  fit <- disk_fit(n_trees = 4, max_depth = 4, n_mc = 20)
  calls <- native_calls(cells <- as.data.frame(fit, grid = 64))
  expect_identical(calls, 1)
  expect_identical(names(cells), c("x", "y", "density", "inside"))
  expect_identical(nrow(cells), 4096L)
  centres <- -1 + (seq_len(64) - 0.5) * (2 / 64)
  expect_identical(cells$x, rep(centres, 64))
  expect_identical(cells$y, rep(centres, each = 64))
  points <- cbind(cells$x, cells$y)
  expect_identical(cells$inside, contains(fit$region, points))
  expect_identical(cells$density, predict(fit, points))
  expect_true(all(cells$density[!cells$inside] == 0) && all(cells$density[cells$inside] > 0))
  # Cells per axis, in one and three dimensions.
  expect_identical(dim(as.data.frame(fit, grid = c(3, 5))), c(15L, 4L))
  cube <- forest_density(matrix(c(0.2, 0.5, 0.7), 3, 3), region_box(c(0, 0, 0), c(1, 1, 1)),
                         n_trees = 2, max_depth = 1, n_mc = 5, seed = 1L)
  expect_identical(names(as.data.frame(cube, grid = 4)), c("x1", "x2", "x3", "density", "inside"))
  expect_refusals(list(
    list(quote(as.data.frame(disk_fit(n_trees = 2), grid = 0)),
         "`grid` must be one whole number from 1 to 4096, or 2 of them (one per axis), not double 0."),
    list(quote(as.data.frame(forest_density(matrix(0.5, 1, 3), region_box(c(0, 0, 0), c(1, 1, 1)), seed = 1L),
                             grid = 300)),
         "`grid` asks for 2.7e+07 cells, more than 2^24 (16777216); use fewer per axis."),
    list(quote(as_spatraster(forest_density(c(0.2, 0.5), region_box(0, 1), seed = 1L))),
         "as_spatraster() maps two-dimensional densities, but this one is 1-dimensional")
  ))
})

test_that("geom_raster() draws the data frame", {
  skip_if_not_installed("ggplot2")
  cells <- as.data.frame(disk_fit(n_trees = 3, max_depth = 3, n_mc = 10), grid = 32)
  map <- ggplot2::ggplot(cells, ggplot2::aes(x, y, fill = density)) + ggplot2::geom_raster()
  expect_silent(with_null_device(print(map)))
})

test_that("as.im() integrates to 1 on chorley, NA outside the window, on spatstat's pixels", {
  skip_if_not_installed("spatstat.geom")
  skip_if_not_installed("spatstat.data")
  skip_if_not_installed("spatstat.geom")
  chorley <- spatstat.geom::unmark(spatstat.data::chorley)
  # The rule's shallow trees: 128 x 128 pixel centres sample the smaller
  # leaves of a deeper forest too coarsely for its integral to be within 0.02.
  fit <- forest_density(chorley, n_trees = 10, max_depth = "rule", seed = 1L)
  calls <- native_calls(image <- spatstat.geom::as.im(fit))
  expect_identical(calls, 1)
  expect_s3_class(image, "im")
  expect_identical(image$dim, c(128L, 128L))
  expect_lt(abs(spatstat.geom::integral(image) - 1), 0.02)
  # Pixel centres outside the window are NA; inside, the fit's density.
  centres <- unname(as.matrix(expand.grid(image$xcol, image$yrow)))
  inside <- contains(fit$region, centres)
  values <- as.vector(t(image$v))
  expect_identical(is.na(values), !inside)
  expect_identical(values[inside], predict(fit, centres[inside, ]))
  # The pixel grid as spatstat makes it.
  expect_identical(spatstat.geom::as.im(fit, dimyx = c(20, 30))$dim, c(20L, 30L))
  pixels <- spatstat.geom::as.mask(spatstat.geom::Frame(chorley), eps = 0.5)
  by_eps <- spatstat.geom::as.im(fit, eps = 0.5)
  expect_identical(list(by_eps$xcol, by_eps$yrow), list(pixels$xcol, pixels$yrow))
  # A window of its own: NA outside it too.
  disc <- spatstat.geom::disc(3, c(355, 420))
  within <- spatstat.geom::as.im(fit, W = disc, dimyx = 40)
  expect_lt(abs(spatstat.geom::integral(within) -
                  probability(fit, region_ball(c(355, 420), 3))$estimate), 0.02)
})

test_that("as_spatraster() puts the top row first, NA outside the region", {
  skip_if_not_installed("terra")
  fit <- disk_fit(n_trees = 3, max_depth = 3, n_mc = 10)
  raster <- as_spatraster(fit, grid = c(8, 6), crs = "EPSG:32119")
  expect_identical(c(terra::nrow(raster), terra::ncol(raster)), c(6, 8))
  expect_identical(names(raster), "density")
  cells <- as.data.frame(fit, grid = c(8, 6))
  centres <- terra::xyFromCell(raster, seq_len(48))
  values <- terra::values(raster)[, 1]
  expected <- ifelse(contains(fit$region, centres), predict(fit, centres), NA)
  expect_equal(values, expected)
  expect_equal(sort(values), sort(cells$density[cells$inside]))
  expect_identical(terra::crs(raster, describe = TRUE)$code, "32119")
  expect_error(as_spatraster(fit, crs = 1), class = "cobaltWren_bad_argument")
})

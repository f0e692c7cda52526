# Intensities: n x density wherever a fit's values come out.

test_that("the intensity integrates to the number of points", {
  skip_if_not_installed("spatstat.geom")
  # Midpoint splits of the unit square to depth 6 give dyadic leaves that
  # the 64 x 64 pixels tile exactly, and a box region has exact leaf
  # volumes: the pixel sum is the forest's integral, n up to rounding.
  pts <- square_points(200)
  fit <- forest_density(pts, unit_square_region(), n_trees = 3, max_depth = 6,
                        random_split = FALSE, seed = 2L)
  image <- spatstat.geom::as.im(fit, dimyx = 64, intensity = TRUE)
  expect_equal(spatstat.geom::integral(image), 200, tolerance = 1e-12)
  # A disk: within the fit's mass error, as probability() measures it.
  disk <- disk_fit(n_trees = 4, max_depth = 5, n_mc = 50)
  mass <- probability(disk, n = 2^14)
  expected <- probability(disk, n = 2^14, intensity = TRUE)
  expect_equal(expected$estimate, 300 * mass$estimate)
  expect_equal(expected$std_error, 300 * mass$std_error)
  expect_match(format(expected), "^Expected count ")
  pixels <- spatstat.geom::integral(spatstat.geom::as.im(disk, dimyx = 256, intensity = TRUE))
  expect_lt(abs(pixels - 300), 300 * (abs(mass$estimate - 1) + 0.02))
})

test_that("every output scales by n and names its values", {
  fit <- disk_fit(n_trees = 3, max_depth = 3, n_mc = 20)
  pts <- rbind(c(0, 0), c(0.5, -0.2), c(3, 3))
  expect_identical(predict(fit, pts, intensity = TRUE), 300 * predict(fit, pts))
  expect_identical(predict(fit, pts, intensity = TRUE, log = TRUE), log(300 * predict(fit, pts)))
  cells <- as.data.frame(fit, grid = 8, intensity = TRUE)
  expect_identical(names(cells), c("x", "y", "intensity", "inside"))
  expect_identical(cells$intensity, 300 * as.data.frame(fit, grid = 8)$density)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  drawn <- plot(fit, grid = 10, intensity = TRUE)
  expect_identical(drawn$z, 300 * plot(fit, grid = 10)$z)
  if (requireNamespace("terra", quietly = TRUE)) {
    raster <- as_spatraster(fit, grid = 8, intensity = TRUE)
    expect_identical(names(raster), "intensity")
    expect_equal(unname(terra::values(raster)), 300 * unname(terra::values(as_spatraster(fit, grid = 8))))
  }
  for (f in list(function() predict(fit, pts, intensity = NA),
                 function() probability(fit, intensity = "yes"),
                 function() as.data.frame(fit, grid = 4, intensity = 1))) {
    expect_error(f(), class = "cobaltWren_bad_argument")
  }
})

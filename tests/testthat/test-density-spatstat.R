# The spatial generics of a fit: its window, and its map for image() and
# contour().

test_that("Window() and as.owin() give the window a fit was made from", {
  skip_if_not_installed("spatstat.geom")
  skip_if_not_installed("spatstat.data")
  skip_if_not_installed("sf")
  chorley <- spatstat.geom::unmark(spatstat.data::chorley)
  fit <- forest_density(chorley, n_trees = 2, max_depth = 3, n_mc = 10, seed = 1L)
  expect_identical(spatstat.geom::Window(fit), spatstat.geom::Window(chorley))
  expect_identical(spatstat.geom::as.owin(fit), spatstat.geom::Window(chorley))
  nc <- sf::st_transform(sf::st_read(system.file("shape/nc.shp", package = "sf"), quiet = TRUE)[1:3, ],
                         32119)
  region <- as_region(nc)
  set.seed(1)
  m <- cbind(runif(2000, region$lower[1], region$upper[1]),
             runif(2000, region$lower[2], region$upper[2]))
  fit_sf <- forest_density(m[contains(region, m), ][1:50, ], nc, n_trees = 2, max_depth = 3,
                           n_mc = 10, seed = 1L)
  expect_equal(spatstat.geom::area(spatstat.geom::Window(fit_sf)), sum(as.numeric(sf::st_area(nc))))
  box_fit <- forest_density(square_points(), unit_square_region(), n_trees = 2, max_depth = 2,
                            n_mc = 5, seed = 1L)
  expect_identical(spatstat.geom::Window(box_fit), spatstat.geom::owin(c(0, 1), c(0, 1)))
  err <- catch_condition(spatstat.geom::Window(disk_fit(n_trees = 2, max_depth = 2, n_mc = 5)))
  expect_s3_class(err, "cobaltWren_no_window")
  expect_match(conditionMessage(err), "did not come from a spatstat window or sf polygons")
})

test_that("image() and contour() draw the density map", {
  fit <- disk_fit(n_trees = 2, max_depth = 3, n_mc = 10)
  drawn <- with_null_device({
    image(fit, grid = 20, col = grDevices::hcl.colors(12))
    contour(fit, grid = 20, add = TRUE)
  })
  expect_identical(lengths(drawn[c("x", "y")]), c(x = 20L, y = 20L))
  expect_identical(dim(drawn$z), c(20L, 20L))
  grid <- as.data.frame(fit, grid = 20)
  expect_identical(as.vector(drawn$z), ifelse(grid$inside, grid$density, NA_real_))
  one_d <- forest_density(seq(0.05, 0.95, by = 0.1), region_box(0, 1), n_trees = 2,
                          max_depth = 2, n_mc = 5, seed = 1L)
  expect_error(image(one_d), "maps two-dimensional densities", class = "cobaltWren_bad_argument")
})

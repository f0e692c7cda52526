# Many subregions and many point sets in one call of the estimator: the
# values of one call each, bit for bit, in order.

test_that("probabilities of several subregions are those of one call each, in order", {
  fit <- disk_fit(n_trees = 4, max_depth = 4, n_mc = 20)
  subregions <- list(
    inner = region_ball(c(0, 0), 0.5),
    beyond = region_box(c(0.5, -3), c(4, 3)),  # reaches outside the region
    away = region_ball(c(5, 5), 1),            # misses the region's box
    region_polygon(c(-1, 0, 0), c(-1, -1, 0)),
    whole = fit$region
  )
  for (se in c("quadrature", "bootstrap")) {
    batch <- probability(fit, subregions, n = 64, replicates = 3, se = se, B = 3)
    one <- lapply(subregions, function(s) {
      probability(fit, s, n = 64, replicates = 3, se = se, B = 3)
    })
    expect_s3_class(batch, "cobaltWren_probabilities")
    expect_identical(batch$name, c("inner", "beyond", "away", "4", "whole"))
    expect_identical(batch$estimate, vapply(one, `[[`, 0, "estimate", USE.NAMES = FALSE))
    expect_identical(batch$std_error, vapply(one, `[[`, 0, "std_error", USE.NAMES = FALSE))
    if (se == "bootstrap") {
      expect_identical(batch$boot_std_error,
                       vapply(one, `[[`, 0, "boot_std_error", USE.NAMES = FALSE))
    }
  }
  expect_identical(batch$estimate[3], 0)
  # Expected counts likewise.
  counts <- probability(fit, subregions, n = 64, replicates = 3, intensity = TRUE)
  expect_identical(counts$estimate, vapply(subregions, function(s) {
    probability(fit, s, n = 64, replicates = 3, intensity = TRUE)$estimate
  }, 0, USE.NAMES = FALSE))
  expect_match(format(counts)[1], "^Expected counts of 5 subregions")
  expect_match(format(batch)[1], "Probabilities of 5 subregions; 3 randomised Halton replicates of 64 points, 3 bootstrap refits", fixed = TRUE)
  expect_output(print(batch), "inner")
  # A list of one subregion is still a table.
  expect_s3_class(probability(fit, list(subregions$inner), n = 64), "cobaltWren_probabilities")
})

test_that("subregions that are parts of the region's union skip its test, with the same values", {
  disk <- region_ball(c(-0.5, 0), 0.5)
  triangle <- region_polygon(c(0, 1, 0), c(0, 0, 1))
  square <- region_box(c(0.2, -1), c(1, -0.2))
  union <- disk | triangle | square
  set.seed(3)
  m <- cbind(runif(600, -1, 1), runif(600, -1, 1))
  fit <- forest_density(m[contains(union, m), ], union, n_trees = 3, max_depth = 3, n_mc = 10,
                        seed = 4L)
  parts <- list(triangle, triangle | square, union, region_ball(c(-0.5, 0), 0.4), disk)
  expect_identical(cobaltWren:::shapes_within(parts, union), c(TRUE, TRUE, TRUE, FALSE, TRUE))
  # The same subregions without their shapes are tested against the region.
  unshaped <- lapply(parts, function(s) {
    s$shape <- NULL
    s
  })
  expect_identical(cobaltWren:::shapes_within(unshaped, union), rep(FALSE, 5))
  expect_identical(probability(fit, parts, n = 64)$estimate,
                   probability(fit, unshaped, n = 64)$estimate)
})

test_that("sf features, tessellations and lists of windows are sets of subregions", {
  skip_if_not_installed("sf")
  skip_if_not_installed("spatstat.geom")
  square <- function(x0, y0) {
    sf::st_polygon(list(cbind(c(x0, x0 + 0.5, x0 + 0.5, x0, x0), c(y0, y0, y0 + 0.5, y0 + 0.5, y0))))
  }
  features <- sf::st_sf(id = 1:4, geometry = sf::st_sfc(square(0, 0), square(0.5, 0),
                                                        square(0, 0.5), square(0.5, 0.5)))
  fit <- forest_density(square_points(80), unit_square_region(), n_trees = 3, max_depth = 3,
                        n_mc = 10, seed = 2L)
  windows <- lapply(list(c(0, 0), c(0.5, 0), c(0, 0.5), c(0.5, 0.5)), function(o) {
    spatstat.geom::owin(o[1] + c(0, 0.5), o[2] + c(0, 0.5))
  })
  expected <- vapply(windows, function(w) probability(fit, w, n = 64)$estimate, 0)
  from_sf <- probability(fit, features, n = 64)
  expect_identical(from_sf$estimate, expected)
  expect_identical(from_sf$name, as.character(1:4))
  expect_identical(probability(fit, sf::st_geometry(features), n = 64)$estimate, expected)
  expect_identical(probability(fit, windows, n = 64)$estimate, expected)
  tiles <- spatstat.geom::tess(xgrid = c(0, 0.5, 1), ygrid = c(0, 0.5, 1))
  from_tess <- probability(fit, tiles, n = 64)
  expect_identical(sort(from_tess$estimate), sort(expected))
  expect_equal(sum(from_tess$estimate), probability(fit, n = 64)$estimate, tolerance = 0.05)
  # One feature is one subregion, as before.
  expect_s3_class(probability(fit, features[1, ], n = 64), "cobaltWren_probability")
})

test_that("a bad member of a set of subregions is refused by its place", {
  fit <- disk_fit(n_trees = 2, max_depth = 2, n_mc = 10)
  expect_refusals(list(
    list(bquote(probability(.(fit), list(region_ball(c(0, 0), 1), 3))),
         "`subregion[[2]]` must be a region, a spatstat owin or sf polygons, not double 3."),
    list(bquote(probability(.(fit), list(region_box(0, 1)))),
         "`subregion[[1]]` must have the fit's dimension, 2, not 1."),
    list(bquote(probability(.(fit), list())),
         "`subregion` must hold at least one subregion, not an empty list."),
    list(bquote(probability(.(fit), se = "boot")),
         "`se` must be \"quadrature\" or \"bootstrap\", not character boot.")
  ))
})

test_that("predict() of a list of point sets gives each set's densities, in one call", {
  fit <- disk_fit(n_trees = 3, max_depth = 4, n_mc = 20)
  sets <- list(a = wave_points(7), b = matrix(c(0.1, 0.2), 1), c = wave_points(3, phase = 1))
  got <- predict(fit, sets)
  expect_identical(names(got), names(sets))
  expect_identical(got, lapply(sets, function(s) predict(fit, s)))
  expect_identical(predict(fit, sets, se = TRUE, B = 3),
                   lapply(sets, function(s) predict(fit, s, se = TRUE, B = 3)))
  expect_identical(predict(fit, list()), list())
  err <- catch_condition(predict(fit, list(wave_points(3), "a")))
  expect_s3_class(err, "cobaltWren_bad_argument")
  expect_match(conditionMessage(err), "`newdata[[2]]`", fixed = TRUE)
})

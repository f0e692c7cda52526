# The points of forest_density() and predict() as spatial and tabular data
# bring them: point patterns with their windows, sf points, and tables whose
# coordinate columns are chosen.

small_settings <- list(n_trees = 4, max_depth = 4, n_mc = 20, seed = 1L)
fit_with <- function(...) do.call(forest_density, c(list(...), small_settings))

test_that("a ppp brings its window as the region: forest_density(chorley) runs", {
  skip_if_not_installed("spatstat.data")
  skip_if_not_installed("spatstat.geom")
  chorley <- spatstat.geom::unmark(spatstat.data::chorley)
  fit <- fit_with(chorley)
  expect_identical(fit$region$shape, as_region(chorley$window)$shape)
  expect_identical(fit$x, cbind(x = chorley$x, y = chorley$y))
  # The window given as the region, or the pattern's coordinates with it,
  # make the same fit.
  same <- fit_with(chorley, chorley$window)
  expect_identical(same[c("x", "region", "settings", "seed")], fit[c("x", "region", "settings", "seed")])
  by_hand <- fit_with(cbind(x = chorley$x, y = chorley$y), as_region(chorley$window))
  expect_identical(predict(by_hand, chorley), predict(fit, chorley))
  expect_identical(predict(fit, chorley), predict(fit))
  expect_gt(min(predict(fit)), 0)
})

test_that("sf points give their coordinates, sf polygons their region", {
  skip_if_not_installed("sf")
  square <- sf::st_sfc(sf::st_polygon(list(cbind(c(0, 2, 2, 0, 0), c(0, 0, 2, 2, 0)))),
                       crs = 32119)
  xy <- square_points(80) * 2
  points <- sf::st_as_sf(data.frame(id = seq_len(80), x = xy[, 1], y = xy[, 2]),
                         coords = c("x", "y"), crs = 32119)
  fit <- fit_with(points, square)
  expect_identical(fit$x, cbind(x = xy[, 1], y = xy[, 2]))
  expect_identical(fit$region$shape, as_region(square)$shape)
  expect_identical(predict(fit, points), predict(fit))
  expect_identical(predict(fit, sf::st_geometry(points)[1:3]), predict(fit)[1:3])
  # Different coordinate systems are refused; MULTIPOINT and empty points too.
  expect_error(fit_with(sf::st_transform(points, 4326), square), class = "cobaltWren_crs_mismatch")
  expect_refusals(list(
    list(quote(forest_density(sf::st_sfc(sf::st_multipoint(rbind(c(1, 1), c(1.5, 1)))),
                              region_box(c(0, 0), c(2, 2)), seed = 1L)),
         "must hold POINT geometries, one point each, not MULTIPOINT"),
    list(quote(forest_density(sf::st_sfc(sf::st_point(c(1, 1)), sf::st_point()),
                              region_box(c(0, 0), c(2, 2)), seed = 1L)),
         "`x` must hold no empty points, but point 2 is empty."),
    list(quote(forest_density(sf::st_sfc(sf::st_polygon(list(cbind(c(0, 1, 1, 0), c(0, 0, 1, 0))))),
                              region_box(c(0, 0), c(2, 2)), seed = 1L)),
         "`x` must hold sf POINT geometries to be points, not POLYGON; polygons belong in `region`.")
  ), "cobaltWren_bad_points")
})

test_that("a fit keeps the CRS of its sf input, and later sf input in another CRS is refused", {
  skip_if_not_installed("sf")
  corner <- c(1e6, 5e6)
  ring <- cbind(corner[1] + c(0, 1, 1, 0, 0) * 1e5, corner[2] + c(0, 0, 1, 1, 0) * 1e5)
  square <- sf::st_sfc(sf::st_polygon(list(ring)), crs = 3857)
  left <- sf::st_sfc(sf::st_polygon(list(cbind(corner[1] + c(0, 0.5, 0.5, 0, 0) * 1e5,
                                                ring[, 2]))), crs = 3857)
  xy <- sweep(square_points(60) * 1e5, 2L, corner, `+`)
  points <- sf::st_as_sf(data.frame(x = xy[, 1], y = xy[, 2]), coords = c("x", "y"), crs = 3857)
  fit <- fit_with(points, square)
  expect_true(fit$crs == sf::st_crs(3857))
  expect_true(as_region(square)$crs == sf::st_crs(3857))
  expect_true(fit_with(xy, as_region(square))$crs == sf::st_crs(3857))
  # Same CRS: as before.
  expect_identical(predict(fit, points[1:3, ]), predict(fit)[1:3])
  expect_gt(probability(fit, left)$estimate, 0.3)
  # Another CRS: refused, naming both and the transformation.
  lonlat <- sf::st_transform(points, 4326)
  left_lonlat <- sf::st_transform(left, 4326)
  cases <- list(
    list(expr = quote(predict(fit, lonlat)), arg = "newdata"),
    list(expr = quote(probability(fit, left_lonlat)), arg = "subregion"),
    list(expr = quote(suppressWarnings(probability(fit, as_region(left_lonlat)))),
         arg = "subregion"),
    list(expr = quote(probability(fit, c(left_lonlat, left_lonlat))), arg = "subregion"),
    list(expr = quote(suppressWarnings(probability(fit, list(as_region(left_lonlat), left)))),
         arg = "subregion"),
    list(expr = quote(predict(fit, list(points[1:2, ], lonlat[1:2, ]))), arg = "newdata"),
    list(expr = quote(fit_with(lonlat, as_region(square))), arg = "x"))
  for (case in cases) {
    err <- catch_condition(eval(case$expr))
    expect_s3_class(err, "cobaltWren_crs_mismatch")
    expect_match(conditionMessage(err), "(CRS EPSG:4326)", fixed = TRUE)
    expect_match(conditionMessage(err), "(CRS EPSG:3857)", fixed = TRUE)
    expect_match(conditionMessage(err), sprintf("sf::st_transform(%s, \"EPSG:3857\")", case$arg),
                 fixed = TRUE)
  }
  # The grids carry the CRS; without sf input there is none.
  expect_true(attr(as.data.frame(fit, grid = 4), "crs") == sf::st_crs(3857))
  if (requireNamespace("terra", quietly = TRUE)) {
    expect_identical(terra::crs(as_spatraster(fit, grid = 4), describe = TRUE)$code, "3857")
  }
  plain <- fit_with(xy, region_box(corner, corner + 1e5))
  expect_null(plain$crs)
  expect_null(attr(as.data.frame(plain, grid = 4), "crs"))
  expect_identical(predict(plain, lonlat[1:2, ]), c(0, 0))
})

test_that("a fit of a spatstat pattern keeps the unit of its window, a lon/lat map its aspect", {
  skip_if_not_installed("spatstat.data")
  skip_if_not_installed("spatstat.geom")
  expect_identical(fit_with(spatstat.geom::unmark(spatstat.data::chorley))$units, "km")
  expect_identical(cobaltWren:::map_aspect(NULL, c(50, 60)), 1)
  skip_if_not_installed("sf")
  expect_equal(cobaltWren:::map_aspect(sf::st_crs(4326), c(50, 70)), 1 / cos(pi / 3))
  expect_identical(cobaltWren:::map_aspect(sf::st_crs(3857), c(50, 70)), 1)
})

test_that("tables with other columns need `coords`, and say so", {
  xy <- square_points(60)
  table <- data.frame(site = sprintf("s%02d", 1:60), east = xy[, 1], when = Sys.Date(),
                      north = xy[, 2], stringsAsFactors = FALSE)
  square <- unit_square_region()
  fit <- fit_with(table, square, coords = c("east", "north"))
  expect_identical(fit$x, cbind(east = xy[, 1], north = xy[, 2]))
  expect_identical(fit_with(table, square, coords = c(2, 4))$x, fit$x)
  expect_identical(fit_with(xy, square, coords = 1:2)$x, fit_with(xy, square)$x)
  # predict() finds the training columns by name, whatever else is there,
  # or takes the ones `coords` chooses.
  expect_identical(predict(fit, table), predict(fit))
  renamed <- data.frame(label = "a", u = xy[, 1], v = xy[, 2])
  expect_identical(predict(fit, renamed, coords = c("u", "v")), predict(fit))
  refusals <- list(
    list(quote(forest_density(table, square, seed = 1L)), paste0(
      "`x` must hold the coordinates only, but it has 4 columns for 2 dimensions (column 'site' is ",
      "character). Choose the 2 coordinate columns with `coords`, e.g. `coords = c(\"east\", ",
      "\"north\")`. Its columns: 'site', 'east', 'when', 'north'.")),
    list(quote(predict(fit, renamed)), paste0(
      "`newdata` must hold the coordinates only, but it has 3 columns for 2 dimensions (column ",
      "'label' is character). Choose the 2 coordinate columns with `coords`")),
    list(quote(forest_density(table, square, coords = c("east", "nort"), seed = 1L)),
         "`coords` must choose columns of `x`, but 'nort' is not one of them (its columns: 'site', 'east', 'when', 'north')."),
    list(quote(forest_density(table, square, coords = c(2, 9), seed = 1L)),
         "`coords` must choose columns of `x`, but 9 is not one of them"),
    list(quote(forest_density(table, square, coords = c("east", "east"), seed = 1L)),
         "`coords` must choose 2 different columns, not column 2 twice."),
    list(quote(forest_density(table, square, coords = "east", seed = 1L)),
         "`coords` must be 2 column names or numbers of `x`, one per dimension, not character east."),
    list(quote(forest_density(table, square, coords = c("site", "east"), seed = 1L)),
         "`x` must have numeric columns only, not column 'site' (character).")
  )
  for (case in refusals) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, class = "cobaltWren_bad_argument",
                 info = deparse(case[[1]]))
  }
})

test_that("`coords` is for tables, and a missing region is named", {
  expect_refusals(list(
    list(quote(forest_density(square_points(), seed = 1L)),
         "`region` is missing: give the region the points live in (a region, a spatstat owin or sf polygons); only a spatstat point pattern (ppp) brings its own window."),
    list(quote(forest_density(c(0.1, 0.5), region_box(0, 1), coords = "x", seed = 1L)),
         "`coords` chooses columns of a matrix or data frame, but `x` is a double vector of length 2.")
  ))
  skip_if_not_installed("spatstat.data")
  expect_error(forest_density(spatstat.data::chorley, coords = c("x", "y"), seed = 1L),
               "`coords` chooses columns of a table, but the points are a ppp: leave it out.",
               fixed = TRUE, class = "cobaltWren_bad_argument")
})

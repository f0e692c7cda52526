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

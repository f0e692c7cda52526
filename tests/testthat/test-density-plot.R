# plot() of a density: maps with a key and an outline, highest-density
# contours, curves, and marginal maps in more dimensions.

# The mass of the fit inside the superlevel set {density >= threshold},
# by plain Monte Carlo over the bounding box (independent of the lattice).
mass_above <- function(fit, thresholds, n = 2e5L) {
  r <- fit$region
  set.seed(99)
  u <- cbind(stats::runif(n, r$lower[1], r$upper[1]), stats::runif(n, r$lower[2], r$upper[2]))
  f <- predict(fit, u)
  vapply(thresholds, function(c) prod(r$upper - r$lower) * mean(f * (f >= c)), numeric(1))
}

test_that("a 2-D map shows the cells' densities, blank outside the region", {
  fit2 <- disk_fit(n_trees = 3, max_depth = 3, n_mc = 10)
  drawn <- with_null_device(plot(fit2, grid = 21))
  expect_identical(drawn$x, -1 + (seq_len(21) - 0.5) * (2 / 21))
  expect_identical(drawn$y, drawn$x)
  expect_identical(dim(drawn$z), c(21L, 21L))
  centres <- as.matrix(expand.grid(drawn$x, drawn$y))
  inside <- contains(fit2$region, centres)
  expect_identical(is.na(as.vector(drawn$z)), !inside)  # blank outside the disk
  expect_identical(as.vector(drawn$z)[inside], predict(fit2, unname(centres[inside, ])))
  expect_null(drawn$levels)
  expect_silent(with_null_device(plot(fit2, grid = 5, points = FALSE, main = "no points")))
  err <- catch_condition(with_null_device(plot(fit2, grid = 1)))
  expect_identical(conditionMessage(err), "`grid` must be one whole number between 2 and 2000, not double 1.")
})

test_that("the map is one raster with a key and the region's outline", {
  fit <- disk_fit(n_trees = 3, max_depth = 3, n_mc = 10)
  ops <- drawing_ops(plot(fit, grid = 20))
  expect_identical(sum(ops == "C_raster"), 2L)        # the map and the key
  expect_false(any(ops == "C_image"))
  expect_identical(sum(ops == "C_axis"), 3L)          # x, y and the key's scale
  expect_identical(sum(ops == "C_polygon"), 1L)       # the circle
  ops <- drawing_ops(plot(fit, grid = 20, useRaster = FALSE, key = FALSE, outline = FALSE))
  expect_identical(sum(ops == "C_image"), 1L)
  expect_false(any(ops %in% c("C_raster", "C_polygon", "C_contour")))
  # Polygon rings, one per ring; a region with no rings gets the contour
  # of its membership.
  frame <- region_polygon(list(cbind(c(-1, 1, 1, -1), c(-1, -1, 1, 1)),
                               cbind(c(-0.5, 0.5, 0.5, -0.5), c(-0.5, -0.5, 0.5, 0.5))))
  in_frame <- forest_density(sunflower_points(300)[contains(frame, sunflower_points(300)), ], frame,
                             n_trees = 2, max_depth = 3, n_mc = 10, seed = 1L)
  expect_identical(sum(drawing_ops(plot(in_frame, grid = 20)) == "C_polygon"), 2L)
  annulus <- region_ball(c(0, 0), 1) & !region_ball(c(0, 0), 0.3)
  ring_fit <- suppressWarnings(forest_density(sunflower_points(300), annulus, n_trees = 2,
                                              max_depth = 3, n_mc = 10, seed = 1L))
  ops <- drawing_ops(plot(ring_fit, grid = 20))
  expect_identical(c(sum(ops == "C_polygon"), sum(ops == "C_contour")), c(0L, 1L))
})

test_that("highest-density contours hold their share of the mass, on a disk and on chorley", {
  disk <- region_ball(c(0, 0), 1)
  set.seed(4)
  near <- cbind(stats::rnorm(3000, 0.2, 0.35), stats::rnorm(3000, -0.1, 0.35))
  fits <- list(disk = forest_density(near[contains(disk, near), ], disk, seed = 1L))
  if (requireNamespace("spatstat.data", quietly = TRUE) &&
      requireNamespace("spatstat.geom", quietly = TRUE)) {
    fits$chorley <- forest_density(spatstat.geom::unmark(spatstat.data::chorley), seed = 1L)
  }
  for (name in names(fits)) {
    ops <- NULL
    drawn <- NULL
    ops <- drawing_ops(drawn <- plot(fits[[name]], levels = c(0.9, 0.5)))
    expect_identical(names(drawn$levels), c("50%", "90%"), label = name)
    expect_true(drawn$levels[1] > drawn$levels[2], label = name)
    expect_identical(sum(ops == "C_contour"), 1L, label = name)
    mass <- mass_above(fits[[name]], drawn$levels)
    expect_true(all(abs(mass - c(0.5, 0.9)) < 0.03), label = paste(name, toString(mass)))
  }
  expect_error(with_null_device(plot(fits$disk, levels = c(0.5, 1))),
               "`levels` must be NULL or probabilities strictly between 0 and 1",
               class = "cobaltWren_bad_argument")
})

test_that("a 1-D density is a curve, with thresholds as lines", {
  fit1 <- forest_density(c(0.1, 0.2, 0.5, 0.9), region_box(0, 1), n_trees = 2, max_depth = 1,
                         n_mc = 5, seed = 1L)
  curve <- with_null_device(plot(fit1, grid = 11))
  expect_identical(curve$x, seq(0, 1, length.out = 11))
  expect_identical(curve$y, predict(fit1, curve$x))
  # The threshold is the density at which the lattice's mass, added up
  # from the densest point, reaches the level.
  threshold <- with_null_device(plot(fit1, grid = 101, levels = 0.5))$levels
  y <- with_null_device(plot(fit1, grid = 101))$y
  expect_true(sum(y[y >= threshold]) >= 0.5 * sum(y) && sum(y[y > threshold]) < 0.5 * sum(y))
})

test_that("in 3-D the marginal maps integrate to 1 and show where the mass is", {
  cube <- region_box(c(0, 0, 0), c(1, 2, 1))
  set.seed(6)
  corner <- cbind(stats::runif(600, 0, 0.5), stats::runif(600, 0, 2), stats::runif(600))
  fit3 <- forest_density(corner, cube, n_trees = 5, max_depth = 5, n_mc = 20, seed = 1L)
  ops <- NULL
  maps <- NULL
  ops <- drawing_ops(maps <- plot(fit3, grid = 20, levels = 0.5))
  expect_identical(lapply(maps, `[[`, "dims"), list(1:2, c(1L, 3L), 2:3))
  expect_identical(sum(ops == "C_raster"), 4L)   # three maps, one key
  for (map in maps) {
    cell <- diff(map$x[1:2]) * diff(map$y[1:2])
    expect_lt(abs(sum(map$z) * cell - 1), 0.05)
  }
  # The mass lies where x1 < 0.5 (2 there on the map of x1 and x3, 0
  # beyond), blurred by the leaves that straddle x1 = 0.5.
  x1_x3 <- maps[[2]]$z
  expect_gt(mean(x1_x3[maps[[2]]$x < 0.5, ]), 3 * mean(x1_x3[maps[[2]]$x > 0.5, ]))
  one <- with_null_device(plot(fit3, grid = 10, dims = c(3, 1)))
  expect_identical(one[[1]]$dims, c(3L, 1L))
  expect_error(with_null_device(plot(fit3, dims = c(1, 4))), "`dims` must be at least 2 different",
               class = "cobaltWren_bad_argument")
})

# ---- maps to publish -----------------------------------------------------------------

test_that("a map's axes sit on the frame, with plain numbers, whatever room the aspect leaves", {
  # A wide box on a squarish device: the frame is far inside the plot region.
  wide <- region_box(c(0, 0), c(8e5, 2e5))
  set.seed(1)
  pts <- cbind(stats::runif(200, 0, 8e5), stats::runif(200, 0, 2e5))
  fit <- forest_density(pts, wide, n_trees = 2, max_depth = 3, n_mc = 5, seed = 1L)
  calls <- drawing_calls(plot(fit, grid = 10))
  axes <- calls_named(calls, "C_axis")
  by_side <- function(side) Filter(function(op) identical(op$args[[1]], side), axes)
  expect_identical(by_side(1)[[1]]$args[[6]], 0)          # pos: the frame's bottom
  expect_identical(by_side(2)[[1]]$args[[6]], 0)          # pos: the frame's left
  labels <- c(by_side(1)[[1]]$args[[3]], by_side(2)[[1]]$args[[3]], by_side(4)[[1]]$args[[3]])
  expect_true("200,000" %in% labels)
  expect_false(any(grepl("e[+-]", labels)))
  expect_identical(cobaltWren:::plain_numbers(c(0, 5e-4, 1e-3)), c("0", "0.0005", "0.001"))
  expect_identical(cobaltWren:::plain_numbers(c(-2e5, 0, 2e5)), c("-200,000", "0", "200,000"))
})

test_that("the key's title gives the unit, and a log scale is available", {
  expect_identical(cobaltWren:::density_title(NULL, 2L, "linear"), "density")
  expect_identical(cobaltWren:::density_title("km", 2L, "linear"), quote("density" ~ "per" ~ "km"^2L))
  expect_identical(cobaltWren:::density_title("metre", 2L, "linear"),
                   cobaltWren:::density_title("km", 2L, "linear"))
  expect_identical(cobaltWren:::density_title("km", 1L, "log"), "density per km (log scale)")
  skip_if_not_installed("spatstat.data")
  skip_if_not_installed("spatstat.geom")
  fit <- forest_density(spatstat.geom::unmark(spatstat.data::chorley), n_trees = 2, max_depth = 4, n_mc = 10, seed = 1L)
  expect_identical(cobaltWren:::density_units(fit), "km")
  per_mark <- forest_density(spatstat.data::chorley, by = "marks", n_trees = 2, max_depth = 2,
                             n_mc = 5, seed = 1L)
  expect_identical(vapply(per_mark, cobaltWren:::density_units, ""), c(larynx = "km", lung = "km"))
  titles <- function(calls) {
    lapply(calls_named(calls, "C_text"), function(op) op$args[[2]])
  }
  expect_true(list(quote("density" ~ "per" ~ "km"^2L)) %in% titles(drawing_calls(plot(fit, grid = 12))))
  expect_true("my key" %in% text_labels(drawing_calls(plot(fit, grid = 12, key_title = "my key"))))
  # On the log scale the key is labelled at powers of ten, in plain numbers.
  log_calls <- drawing_calls(drawn <- plot(fit, grid = 12, scale = "log"))
  key_axis <- Filter(function(op) identical(op$args[[1]], 4), calls_named(log_calls, "C_axis"))
  key_labels <- key_axis[[1]]$args[[3]]
  expect_gte(length(key_labels), 2L)
  expect_true(all(grepl("^(0\\.0*)?[125]0*$", key_labels)), info = paste(key_labels, collapse = " "))
  expect_identical(drawn$z, with_null_device(plot(fit, grid = 12))$z)  # densities, not logs
  expect_error(with_null_device(plot(fit, scale = "sqrt")), "`scale` must be \"linear\" or \"log\"",
               class = "cobaltWren_bad_argument")
})

test_that("cells are clipped to the outline, and every level is labelled once inside the frame", {
  skip_if_not_installed("spatstat.data")
  skip_if_not_installed("spatstat.geom")
  fit <- forest_density(spatstat.geom::unmark(spatstat.data::chorley), n_trees = 3, max_depth = 6, n_mc = 10, seed = 1L)
  calls <- drawing_calls(drawn <- plot(fit, grid = 40, levels = c(0.5, 0.9, 0.99)))
  # The outside of the window painted over in the background colour.
  expect_length(calls_named(calls, "C_path"), 1L)
  labels <- Filter(function(op) is.character(op$args[[2]]) && grepl("%$", op$args[[2]]),
                   calls_named(calls, "C_text"))
  expect_identical(sort(vapply(labels, function(op) op$args[[2]], "")), c("50%", "90%", "99%"))
  r <- fit$region
  for (op in labels) {
    xy <- op$args[[1]]
    expect_true(xy$x > r$lower[1] && xy$x < r$upper[1] && xy$y > r$lower[2] && xy$y < r$upper[2])
  }
  # Upright: no rotation anywhere in the labels' calls.
  expect_false(any(vapply(labels, function(op) "srt" %in% names(op$args), logical(1))))
  # And on the marginal maps of a 3-D fit.
  set.seed(5)
  near <- matrix(stats::rnorm(1500, 0.3, 0.35), ncol = 3)
  ball <- region_ball(c(0, 0, 0), 1)
  fit3 <- forest_density(near[contains(ball, near), ], ball, n_trees = 2, max_depth = 4,
                         n_mc = 10, seed = 1L)
  marginal_labels <- text_labels(drawing_calls(plot(fit3, grid = 16, levels = c(0.5, 0.9))))
  expect_identical(sum(marginal_labels == "50%"), 3L)
  expect_identical(sum(marginal_labels == "90%"), 3L)
})

test_that("the outside of a union of overlapping parts is painted pixel by pixel, within the frame", {
  # Two squares whose boxes overlap: their rings filled by the even-odd rule
  # would leave the overlap out, so the outside is a raster whose cells are
  # painted where their centres are outside.
  both <- region_polygon(cbind(c(0, 2, 2, 0), c(0, 0, 2, 2))) |
    region_polygon(cbind(c(1, 3, 3, 1), c(1, 1, 3, 3)))
  set.seed(1)
  pts <- cbind(stats::runif(500, 0, 3), stats::runif(500, 0, 3))
  fit <- forest_density(pts[contains(both, pts), ], both, n_trees = 2, max_depth = 3, n_mc = 10,
                        seed = 1L)
  calls <- drawing_calls(drawn <- plot(fit, grid = 10))
  expect_length(calls_named(calls, "C_path"), 0L)
  rasters <- calls_named(calls, "C_raster")
  expect_length(rasters, 3L)                          # the map, the key, the outside
  mask <- rasters[[3]]$args
  expect_identical(unlist(mask[2:5]), c(0, 0, 3, 3))  # the frame
  paint <- as.matrix(mask[[1]])
  xs <- (seq_len(ncol(paint)) - 0.5) * 3 / ncol(paint)
  ys <- rev((seq_len(nrow(paint)) - 0.5) * 3 / nrow(paint))
  centres <- cbind(rep(xs, each = nrow(paint)), rep(ys, times = ncol(paint)))
  expect_identical(as.vector(paint) == "transparent", contains(both, centres))
  expect_gte(min(dim(paint)), 150 * 3)                # at least 150 cells per inch
  # The cells beside the region are drawn to reach the outline; z stays blank.
  expect_identical(is.na(drawn$z), !matrix(contains(both, as.matrix(expand.grid(drawn$x, drawn$y))),
                                           10, 10))
  # A part of the box chosen by xlim: the cells beyond it are painted over,
  # and the outline and points are clipped to the frame.
  calls <- drawing_calls(plot(fit, grid = 10, xlim = c(0.5, 2.5)))
  strips <- Filter(function(op) identical(op$args$col, "white"), calls_named(calls, "C_rect"))
  expect_identical(lapply(unname(strips[[1]]$args[1:4]), sort), list(c(0, 2.5), c(0, 0), c(0.5, 3), c(3, 3)))
  clips <- calls_named(calls, "C_clip")
  expect_identical(unlist(clips[[1]]$args), c(0.5, 2.5, 0, 3))
})

test_that("the main maps look as they did (vdiffr snapshots)", {
  skip_if_not_installed("vdiffr")
  skip_if_not_installed("spatstat.data")
  skip_if_not_installed("spatstat.geom")
  chorley_fit <- forest_density(spatstat.geom::unmark(spatstat.data::chorley), n_trees = 3, max_depth = 6, n_mc = 10,
                                seed = 1L)
  vdiffr::expect_doppelganger("chorley map with levels", function() {
    plot(chorley_fit, grid = 40, levels = c(0.5, 0.9), points = FALSE, main = "Chorley-Ribble")
  })
  vdiffr::expect_doppelganger("chorley map on the log scale", function() {
    plot(chorley_fit, grid = 40, scale = "log", points = FALSE, main = "log scale")
  })
  annulus <- region_ball(c(0, 0), 1) & region_complement(region_ball(c(0, 0), 0.5), c(-1, -1),
                                                         c(1, 1))
  pts <- sunflower_points(400)
  ring <- forest_density(pts[contains(annulus, pts), ], annulus, n_trees = 3, max_depth = 4,
                         n_mc = 10, seed = 1L)
  vdiffr::expect_doppelganger("annulus map", function() plot(ring, grid = 30, main = "annulus"))
  set.seed(5)
  near <- matrix(stats::rnorm(1500, 0.3, 0.35), ncol = 3)
  ball <- region_ball(c(0, 0, 0), 1)
  fit3 <- forest_density(near[contains(ball, near), ], ball, n_trees = 2, max_depth = 4,
                         n_mc = 10, seed = 1L)
  vdiffr::expect_doppelganger("marginal maps", function() {
    plot(fit3, grid = 16, levels = 0.5, points = FALSE, main = "marginals")
  })
})

# print, format, summary and plot methods of densities and walks.

methods_disk_fit <- function(...) {
  k <- seq_len(300)
  # Points on a sunflower spiral: spread evenly over the unit disk, no RNG.
  radius <- sqrt((k - 0.5) / 300)
  angle <- k * pi * (3 - sqrt(5))
  forest_density(cbind(radius * cos(angle), radius * sin(angle)), region_ball(c(0, 0), 1), ...)
}

methods_walk <- function(n = 40L, start = c(1, 0)) {
  set.seed(3)
  sphere <- function(p) sum(p^2) - 1
  sample_level_set(n, sphere, start = start, step_sd = 0.05, tolerance = 0.05, progress = FALSE)
}

with_null_device <- function(code) {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  code
}

test_that("format() and print() describe a density in a few lines", {
  fit <- methods_disk_fit(n_trees = 3, max_depth = 2, n_mc = 10, random_split = FALSE, seed = 9)
  lines <- format(fit)
  expect_identical(lines[-2], c(
    "<cobaltWren density> 300 points in 2 dimensions",
    "  box:    [-1, 1] x [-1, 1]",
    "  forest: 3 trees of depth 2 (4 leaves each), 10 Monte Carlo points per leaf, midpoint splits",
    "  seed:   9"))
  expect_identical(lines[2], paste0("  region: ", region_ball(c(0, 0), 1)$label))
  expect_identical(capture.output(out <- print(fit)), lines)
  expect_identical(out, fit)
})

test_that("summary() reports the fitted densities and the region's volume", {
  fit <- methods_disk_fit(n_trees = 5, max_depth = 3, n_mc = 40)
  s <- summary(fit)
  expect_s3_class(s, "summary.cobaltWren_density")
  fitted <- predict(fit)
  expect_identical(unname(s$fitted), unname(c(quantile(fitted, c(0, 0.25, 0.5)), mean(fitted),
                                                quantile(fitted, c(0.75, 1)))))
  expect_identical(names(s$fitted), c("Min.", "1st Qu.", "Median", "Mean", "3rd Qu.", "Max."))
  expect_identical(s[c("n", "d", "seed")], list(n = 300L, d = 2L, seed = 1L))
  expect_identical(s$box_volume, 4)
  # 20000 Monte Carlo points: pi within a few standard errors (0.012).
  expect_lt(abs(s$region_volume - pi), 0.05)
  # The volume comes from the forest's engine: the same seed, the same bits.
  expect_identical(summary(fit)$region_volume, s$region_volume)
  text <- capture.output(print(s))
  expect_identical(text[1], "Forest density estimate: 300 points in 2 dimensions")
  expect_match(text[5], "^Forest: 5 trees of depth 3, 40 Monte Carlo points per leaf, random splits, seed 1$")
  expect_true(any(grepl("Estimated region volume: 3.1", text, fixed = TRUE)))
})

test_that("summary() of an empty region reports volume 0", {
  ring <- region_function(function(p) FALSE, c(0, 0), c(1, 1))
  fit <- suppressWarnings(forest_density(rbind(c(0.5, 0.5)), ring, n_trees = 1, max_depth = 0,
                                         n_mc = 5))
  s <- summary(fit)
  expect_identical(s$region_volume, 0)
  expect_identical(unname(s$fitted["Max."]), 0)
})

test_that("plot() draws densities in 1, 2 and 3 dimensions and returns what it drew", {
  fit2 <- methods_disk_fit(n_trees = 3, max_depth = 3, n_mc = 10)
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

  err <- tryCatch(with_null_device(plot(fit2, grid = 1)), error = function(e) e)
  expect_identical(conditionMessage(err), "`grid` must be one whole number between 2 and 2000, not double 1.")
})

test_that("a walk prints a header and its first points, and subsets to a plain matrix", {
  pts <- methods_walk()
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
    walk <- methods_walk(15, start)
    expect_identical(with_null_device(plot(walk)), walk)
  }
  empty <- sample_level_set(0, function(p) sum(p), start = c(0, 0), progress = FALSE)
  expect_identical(with_null_device(plot(empty)), empty)
})

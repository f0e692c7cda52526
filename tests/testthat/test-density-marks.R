# Marked patterns: the warning for marks left out, and one fit per level
# with one region and one set of settings.

small_marked <- function() {
  pts <- sunflower_points(120)
  spatstat.geom::ppp(pts[, 1], pts[, 2], window = spatstat.geom::disc(1),
                     marks = factor(rep(c("a", "b", "c"), length.out = 120), levels = c("a", "b", "c")))
}

test_that("a marked pattern warns that its marks are not used", {
  skip_if_not_installed("spatstat.geom")
  X <- small_marked()
  expect_warning(fit <- forest_density(X, n_trees = 2, max_depth = 2, seed = 1L),
                 class = "cobaltWren_marks_unused")
  expect_identical(fit$x, cbind(x = X$x, y = X$y))
  expect_no_warning(forest_density(spatstat.geom::unmark(X), n_trees = 2, max_depth = 2, seed = 1L))
})

test_that("the fits of split() and by = \"marks\" are the separate fits with the same seed", {
  skip_if_not_installed("spatstat.geom")
  X <- small_marked()
  parts <- split(X)
  keep <- c("x", "region", "settings", "seed", "selection")
  for (depth in list(3L, "rule")) {
    fits <- forest_density(parts, n_trees = 3, max_depth = depth, n_mc = 20, seed = 5L)
    expect_s3_class(fits, "cobaltWren_density_list")
    expect_identical(names(fits), c("a", "b", "c"))
    # "rule" is settled once on all 120 points: depth 3 for every level.
    for (level in names(parts)) {
      alone <- forest_density(parts[[level]], n_trees = 3, max_depth = 3L, n_mc = 20, seed = 5L)
      expect_identical(fits[[level]][keep], alone[keep])
      expect_identical(predict(fits[[level]], X), predict(alone, X))
    }
    by_marks <- forest_density(X, by = "marks", n_trees = 3, max_depth = depth, n_mc = 20,
                               seed = 5L)
    expect_identical(lapply(by_marks, `[`, keep), lapply(fits, `[`, keep))
  }
  # A seed drawn once serves every level.
  set.seed(9)
  drawn <- forest_density(X, by = "marks", n_trees = 2, max_depth = 2, n_mc = 10)
  expect_identical(length(unique(vapply(drawn, `[[`, integer(1), "seed"))), 1L)
})

test_that("a list of fits prints, maps every level on one key and becomes an imlist", {
  skip_if_not_installed("spatstat.geom")
  fits <- forest_density(small_marked(), by = "marks", n_trees = 2, max_depth = 3, n_mc = 10,
                         seed = 1L)
  text <- format(fits)
  expect_match(text[1], "3 levels in 2 dimensions")
  expect_identical(text[2:4], c("  a: 40 points", "  b: 40 points", "  c: 40 points"))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  drawn <- plot(fits, grid = 12)
  expect_identical(names(drawn), c("a", "b", "c"))
  expect_identical(drawn$b$z, plot(fits$b, grid = 12)$z)
  expect_identical(plot(fits, grid = 12, intensity = TRUE)$c$z, 40 * drawn$c$z)
  images <- spatstat.geom::as.im(fits, dimyx = 16)
  expect_s3_class(images, "imlist")
  expect_identical(images$a$v, spatstat.geom::as.im(fits$a, dimyx = 16)$v)
})

test_that("marks that cannot be split are refused", {
  skip_if_not_installed("spatstat.geom")
  X <- small_marked()
  numeric_marks <- X
  numeric_marks$marks <- seq_len(120) / 10
  other_window <- split(X)
  other_window$b$window <- spatstat.geom::disc(2)
  cases <- list(
    list(quote(forest_density(cbind(0.1, 0.1), region_ball(c(0, 0), 1), by = "marks")),
         "cobaltWren_bad_points"),
    list(quote(forest_density(X, by = "type")), "cobaltWren_bad_marks"),
    list(quote(forest_density(numeric_marks, by = "marks")), "cobaltWren_bad_marks"),
    list(quote(forest_density(spatstat.geom::unmark(X), by = "marks")), "cobaltWren_bad_marks"),
    list(quote(forest_density(other_window, max_depth = 2)), "cobaltWren_bad_region"),
    list(quote(forest_density(split(X), by = "marks")), "cobaltWren_bad_argument")
  )
  for (case in cases) expect_error(eval(case[[1]]), class = case[[2]], label = deparse(case[[1]]))
  # An empty level is left out with a warning.
  X$marks <- factor(X$marks, levels = c("a", "b", "c", "d"))
  expect_warning(fits <- forest_density(X, by = "marks", n_trees = 2, max_depth = 2, seed = 1L),
                 class = "cobaltWren_empty_level")
  expect_identical(names(fits), c("a", "b", "c"))
})

test_that("the panels of a list are maps like a fit's, with one key titled with the unit", {
  skip_if_not_installed("spatstat.data")
  skip_if_not_installed("spatstat.geom")
  fits <- forest_density(spatstat.data::chorley, by = "marks", n_trees = 2, max_depth = 4,
                         n_mc = 10, seed = 1L)
  calls <- drawing_calls(drawn <- plot(fits, grid = 20, levels = 0.5))
  expect_length(calls_named(calls, "C_path"), 2L)     # each panel's outside painted
  expect_identical(sum(text_labels(calls) == "50%"), 2L)
  titles <- lapply(calls_named(calls, "C_text"), function(op) op$args[[2]])
  expect_true(list(quote("density" ~ "per" ~ "km"^2L)) %in% titles)
  axes <- calls_named(calls, "C_axis")
  expect_length(axes, 5L)                             # x and y of each panel, the key
  expect_identical(vapply(axes[1:4], function(op) op$args[[6]], 0),
                   rep(c(fits$larynx$region$lower[2], fits$larynx$region$lower[1]), 2))
  # The key spans the panels' frames.
  key <- calls_named(calls, "C_raster")
  expect_length(key, 3L)
  log_calls <- drawing_calls(plot(fits, grid = 20, scale = "log"))
  expect_true(list(quote("density" ~ "per" ~ "km"^2L ~ "(log scale)")) %in%
                lapply(calls_named(log_calls, "C_text"), function(op) op$args[[2]]))
})

# forest_density(), predict(), summary() and print(): argument checks, and
# predict() against one direct call of the native estimator.

test_that("every bad argument is refused with a message naming it", {
  pts <- square_points()
  sq <- unit_square_region()
  outside <- rbind(pts, c(0.5, 1.5))
  cases <- list(
    list(args = list(x = letters), class = "cobaltWren_bad_argument",
         msg = "`x` must be a numeric matrix, a data frame of numeric columns or a numeric vector, not a character vector of length 26."),
    list(args = list(x = pts[0, ]), class = "cobaltWren_bad_points",
         msg = "`x` must have at least one row (one training point), not 0."),
    list(args = list(x = cbind(pts, 1)), class = "cobaltWren_bad_points",
         msg = "`x` must have 2 columns, one per dimension of the region, not a 60 x 3 double matrix."),
    list(args = list(x = pts[, 1]), class = "cobaltWren_bad_points",
         msg = "`x` must have 2 columns, one per dimension of the region, not a 60 x 1 double matrix."),
    list(args = list(x = data.frame(a = pts[, 1], b = "z")), class = "cobaltWren_bad_points",
         msg = "`x` must have numeric columns only, not column 'b' (character)."),
    list(args = list(x = replace(pts, 65, NaN)), class = "cobaltWren_bad_points",
         msg = "`x` must hold finite values only, not NaN (row 5, column 2)."),
    list(args = list(x = replace(pts, 3, Inf)), class = "cobaltWren_bad_points",
         msg = "`x` must hold finite values only, not Inf (row 3, column 1)."),
    list(args = list(x = outside), class = "cobaltWren_outside_box",
         msg = paste0("`x` must lie inside the bounding box of the region ([0, 1] x [0, 1]), but 1 of 61 rows ",
                      "lie outside (the first is row 61). Points outside the box would lower every density: ",
                      "drop them, e.g. with `x[contains(region, x), , drop = FALSE]`, or use a larger region.")),
    list(args = list(region = function(p) TRUE), class = "cobaltWren_bad_region",
         msg = paste0("`region` must be a region built with region_ball(), region_box(), region_polygon(), ",
                      "region_halfspaces(), region_function() or region_cpp(), not a function (wrap it with ",
                      "region_function()).")),
    list(args = list(region = list(dim = 2)), class = "cobaltWren_bad_region",
         msg = paste0("`region` must be a region built with region_ball(), region_box(), region_polygon(), ",
                      "region_halfspaces(), region_function() or region_cpp(), not a list of length 1.")),
    list(args = list(n_trees = 0), class = "cobaltWren_bad_argument",
         msg = "`n_trees` must be one whole number between 1 and 2147483647, not double 0."),
    list(args = list(n_trees = 2.5), class = "cobaltWren_bad_argument",
         msg = "`n_trees` must be one whole number between 1 and 2147483647, not double 2.5."),
    list(args = list(n_trees = c(1, 2)), class = "cobaltWren_bad_argument",
         msg = "`n_trees` must be one whole number between 1 and 2147483647, not a double vector of length 2."),
    list(args = list(max_depth = -1L), class = "cobaltWren_bad_argument",
         msg = "`max_depth` must be one whole number between 0 and 62, not integer -1."),
    list(args = list(max_depth = "3"), class = "cobaltWren_bad_argument",
         msg = "`max_depth` must be one whole number between 0 and 62, not character 3."),
    list(args = list(n_mc = 0L), class = "cobaltWren_bad_argument",
         msg = "`n_mc` must be one whole number between 1 and 2147483647, not integer 0."),
    list(args = list(n_mc = -5), class = "cobaltWren_bad_argument",
         msg = "`n_mc` must be one whole number between 1 and 2147483647, not double -5."),
    list(args = list(random_split = NA), class = "cobaltWren_bad_argument",
         msg = "`random_split` must be TRUE or FALSE, not logical NA."),
    list(args = list(seed = 1.5), class = "cobaltWren_bad_argument",
         msg = "`seed` must be one whole number between -2147483647 and 2147483647, not double 1.5."),
    list(args = list(seed = -2^31), class = "cobaltWren_bad_argument",
         msg = "`seed` must be one whole number between -2147483647 and 2147483647, not double -2147483648."),
    list(args = list(seed = NA_integer_), class = "cobaltWren_bad_argument",
         msg = "`seed` must be one whole number between -2147483647 and 2147483647, not integer NA."),
    list(args = list(max_depth = 30L), class = "cobaltWren_forest_too_large",
         msg = paste0("A forest of 30 trees of depth 30 in 2 dimensions with 50 Monte Carlo points per leaf ",
                      "needs about 754.1 GiB (809670543424 bytes) for its trees, their indexes and its ",
                      "working copies, more than the limit of 4.0 GiB (4294967296 bytes).\n",
                      "Lower `max_depth` or `n_trees`, or raise the limit with ",
                      "options(cobaltWren.max_forest_bytes = <bytes>)."))
  )
  for (case in cases) {
    args <- list(x = pts, region = sq)
    args[names(case$args)] <- case$args
    err <- catch_condition(do.call(forest_density, args))
    label <- paste(names(case$args), collapse = ", ")
    expect_s3_class(err, case$class)
    expect_identical(conditionMessage(err), case$msg, label = label)
    expect_s3_class(err, "cobaltWren_bad_argument")
  }
})

test_that("training points inside the box but outside the region are kept with a warning", {
  disk <- region_ball(c(0.5, 0.5), 0.5)
  pts <- rbind(c(0.5, 0.5), c(0.55, 0.45), c(0.02, 0.02))
  expect_warning(fit <- forest_density(pts, disk, n_trees = 2, max_depth = 1, n_mc = 10),
                 "1 of 3 training points lie outside the region (the first is row 3)", fixed = TRUE,
                 class = "cobaltWren_outside_region")
  expect_identical(nrow(fit$x), 3L)
})

test_that("the object holds plain data, the depth rule and the call", {
  pts <- square_points(200)
  fit <- forest_density(as.data.frame(pts), unit_square_region(), seed = -7)
  expect_identical(fit$settings,
                   list(n_trees = 30L, max_depth = 4L, n_mc = 50L, random_split = TRUE))
  expect_identical(fit$seed, -7L)
  expect_identical(unname(fit$x), pts)
  expect_identical(fit$call[[1]], as.name("forest_density"))
  expect_false(cobaltWren:::holds_external_pointer(unclass(fit)))
  rule <- vapply(c(1, 19, 20, 2000, 5000, 1e7), cobaltWren:::default_max_depth, integer(1))
  expect_identical(rule, c(0L, 0L, 1L, 7L, 8L, 16L))
})

test_that("predict() is one call of the native estimator with the training data", {
  inside_disk <- function(p) sum((p - 0.5)^2) <= 0.2
  pts <- square_points(90)
  pts <- pts[apply(pts, 1, inside_disk), ]
  eval_points <- rbind(square_points(25) * 1.1 - 0.05, c(2, 2), c(0, 0), c(1, 1))
  # Monte Carlo points always lie in the box, so the region's test reduces
  # to the plain predicate given beside it.
  cases <- list(
    list(region = region_function(inside_disk, c(0, 0), c(1, 1)), predicate = inside_disk,
         random_split = TRUE, seed = 3L),
    list(region = region_function(inside_disk, c(0, 0), c(1, 1)), predicate = inside_disk,
         random_split = FALSE, seed = -11L),
    list(region = unit_square_region(), predicate = function(p) TRUE, random_split = TRUE,
         seed = 2147483647L)
  )
  for (case in cases) {
    fit <- forest_density(pts, case$region, n_trees = 4, max_depth = 3, n_mc = 20,
                          random_split = case$random_split, seed = case$seed)
    predicate <- case$predicate
    expected <- rfde(pts, eval_points, predicate, 3L, 4L, c(0, 0), c(1, 1), 20L, case$seed,
                        case$random_split)
    got <- predict(fit, eval_points, mask = FALSE)
    expect_identical(got, expected)
    expect_identical(predict(fit, eval_points, mask = FALSE), got)  # regrown: the same bits
    # masked: the same values inside the region, exactly 0 outside it
    outside <- !contains(case$region, eval_points)
    expect_identical(predict(fit, eval_points), ifelse(outside, 0, expected))
    expect_identical(predict(fit), rfde(pts, pts, predicate, 3L, 4L, c(0, 0), c(1, 1), 20L,
                                           case$seed, case$random_split))
  }
  expect_identical(got[26:28], c(0, got[27], got[28]))
  expect_true(got[27] > 0 && got[28] > 0)  # the closed box holds its corners
})

test_that("predict() does not touch R's random-number state", {
  fit <- forest_density(square_points(), unit_square_region(), n_trees = 2, max_depth = 2, n_mc = 5)
  set.seed(42)
  before <- .Random.seed
  predict(fit, c(0.5, 0.5))
  expect_identical(.Random.seed, before)
})

test_that("newdata is accepted as a matrix, a data frame, one point or named columns", {
  pts <- square_points()
  colnames(pts) <- c("u", "v")
  fit <- forest_density(pts, unit_square_region(), n_trees = 3, max_depth = 3, n_mc = 10)
  m <- pts[1:4, ]
  ref <- predict(fit, m)
  expect_length(ref, 4L)
  expect_identical(predict(fit, as.data.frame(m)), ref)
  expect_identical(predict(fit, m[, c("v", "u")]), ref)
  expect_identical(predict(fit, m[2, ]), ref[2])
  expect_identical(predict(fit, m[0, , drop = FALSE]), numeric(0))
  expect_identical(predict(fit, rbind(c(-Inf, 0.5), c(0.5, Inf))), c(0, 0))
  bad <- list(
    list(newdata = c(0.1, 0.2, 0.3),
         msg = "`newdata` must have 2 columns, one per dimension of the region, not a 3 x 1 double matrix."),
    list(newdata = rbind(c(0.1, NA)),
         msg = "`newdata` must not hold missing values, not NA (row 1, column 2)."),
    list(newdata = "a",
         msg = "`newdata` must be a numeric matrix, a data frame of numeric columns or a numeric vector, not character a.")
  )
  for (case in bad) {
    err <- catch_condition(predict(fit, case$newdata))
    expect_identical(conditionMessage(err), case$msg)
    expect_s3_class(err, "cobaltWren_bad_argument")
  }
  err <- catch_condition(predict(structure(list(), class = "cobaltWren_density"), m))
  expect_identical(conditionMessage(err), "`object` must be a density from forest_density(), not a list of length 0.")
})

test_that("a 1-D density takes a plain vector of points", {
  x <- c(0.1, 0.2, 0.25, 0.4, 0.7, 0.75, 0.8)
  fit <- forest_density(x, region_box(0, 1), n_trees = 5, max_depth = 2, n_mc = 10)
  expect_identical(dim(fit$x), c(7L, 1L))
  got <- predict(fit, c(0.15, 0.5, 1.5))
  expect_identical(got, rfde(matrix(x), matrix(c(0.15, 0.5, 1.5)), function(p) TRUE, 2L, 5L,
                                0, 1, 10L, 1L, TRUE))
  expect_identical(got[3], 0)
})

test_that("a saved and reloaded density predicts the same bits", {
  fit <- forest_density(square_points(), region_ball(c(0.5, 0.5), 0.5) | unit_square_region(),
                        n_trees = 3, max_depth = 3, n_mc = 10, seed = 99)
  file <- tempfile(fileext = ".rds")
  on.exit(unlink(file))
  saveRDS(fit, file)
  again <- readRDS(file)
  grid <- square_points(30)
  expect_identical(predict(again, grid), predict(fit, grid))
})

test_that("format() and print() describe a density in a few lines", {
  fit <- disk_fit(n_trees = 3, max_depth = 2, n_mc = 10, random_split = FALSE, seed = 9)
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
  fit <- disk_fit(n_trees = 5, max_depth = 3, n_mc = 40)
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

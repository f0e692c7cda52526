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
         msg = "`max_depth` must be a whole number from 0 to 62, \"cv\", \"rule\" or NULL, not character 3."),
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
         msg = paste0("A forest of 30 trees of depth 30 in 2 dimensions with 1 Monte Carlo point per leaf ",
                      "needs about 754.0 GiB (809601337408 bytes) for its trees, their indexes and its ",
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
  expect_warning(fit <- forest_density(pts, disk, n_trees = 2, max_depth = 1, n_mc = 10, seed = 1L),
                 "1 of 3 training points lie outside the region (the first is row 3)", fixed = TRUE,
                 class = "cobaltWren_outside_region")
  expect_identical(nrow(fit$x), 3L)
})

test_that("max_depth refuses strings other than \"cv\" and \"rule\", naming those", {
  for (bad in c("auto", "CV", "")) {
    err <- catch_condition(forest_density(square_points(30), unit_square_region(), n_trees = 2,
                                          max_depth = bad, seed = 1L))
    expect_s3_class(err, "cobaltWren_bad_argument")
    expect_match(conditionMessage(err),
                 "`max_depth` must be a whole number from 0 to 62, \"cv\", \"rule\" or NULL",
                 fixed = TRUE)
  }
})

test_that("the object holds plain data, the depth rule and the call", {
  pts <- square_points(200)
  fit <- forest_density(as.data.frame(pts), unit_square_region(), max_depth = "rule", seed = -7)
  expect_identical(fit$settings,
                   list(n_trees = 30L, max_depth = 4L, n_mc = 1L, random_split = TRUE))
  expect_null(fit$selection)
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
  fit <- forest_density(square_points(), unit_square_region(), n_trees = 2, max_depth = 2, n_mc = 5, seed = 1L)
  set.seed(42)
  before <- .Random.seed
  predict(fit, c(0.5, 0.5))
  expect_identical(.Random.seed, before)
})

test_that("newdata is accepted as a matrix, a data frame, one point or named columns", {
  pts <- square_points()
  colnames(pts) <- c("u", "v")
  fit <- forest_density(pts, unit_square_region(), n_trees = 3, max_depth = 3, n_mc = 10, seed = 1L)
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
  fit <- forest_density(x, region_box(0, 1), n_trees = 5, max_depth = 2, n_mc = 10, seed = 1L)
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
                                         n_mc = 5, seed = 1L))
  s <- summary(fit)
  expect_identical(s$region_volume, 0)
  expect_identical(unname(s$fitted["Max."]), 0)
})

# ---- fits that were edited or read back ------------------------------------------

test_that("predict(), summary() and plot() check a fit as forest_density() checks its arguments", {
  fit <- forest_density(square_points(), unit_square_region(), n_trees = 3, max_depth = 3,
                        n_mc = 10, seed = 1L)
  bad_region <- unit_square_region()
  bad_region$upper <- c(1, -1)
  no_test <- unit_square_region()
  no_test["contains"] <- list(NULL)
  cases <- list(
    # what is changed, its new value, the class and the message after the field's name
    list("settings", "n_trees", 0, "cobaltWren_bad_argument",
         "$settings$n_trees` must be one whole number between 1 and 2147483647, not double 0."),
    list("settings", "n_mc", 0, "cobaltWren_bad_argument",
         "$settings$n_mc` must be one whole number between 1 and 2147483647, not double 0."),
    list("settings", "max_depth", 63, "cobaltWren_bad_argument",
         "$settings$max_depth` must be one whole number between 0 and 62, not double 63."),
    list("settings", "random_split", NA, "cobaltWren_bad_argument",
         "$settings$random_split` must be TRUE or FALSE, not logical NA."),
    list("seed", NULL, 2.5, "cobaltWren_bad_argument",
         "$seed` must be one whole number between -2147483647 and 2147483647, not double 2.5."),
    list("x", NULL, replace(square_points(), 7, NaN), "cobaltWren_bad_points",
         "$x` must hold finite values only, not NaN (row 7, column 1)."),
    list("x", NULL, square_points()[, 1, drop = FALSE], "cobaltWren_bad_points",
         "$x` must have 2 columns, one per dimension of the region, not a 60 x 1 double matrix."),
    list("region", NULL, bad_region, "cobaltWren_bad_region",
         "$region` is not a valid region: its bounding box is wrong: `upper` must be greater than `lower` in every coordinate, but in coordinate 2 `lower` is 0 and `upper` is -1."),
    list("region", NULL, no_test, "cobaltWren_bad_region",
         "$region` is not a valid region: its `contains` must be a function, not NULL."),
    list("region", NULL, function(p) TRUE, "cobaltWren_bad_region",
         "$region` must be a region built with region_ball(), region_box(), region_polygon(), region_halfspaces(), region_function() or region_cpp(), not a function (wrap it with region_function()).")
  )
  for (case in cases) {
    broken <- fit
    if (is.null(case[[2]])) broken[[case[[1]]]] <- case[[3]] else broken[[case[[1]]]][[case[[2]]]] <- case[[3]]
    label <- paste(case[[1]], case[[2]])
    for (use in c("predict", "summary", "plot")) {
      err <- catch_condition(with_null_device(switch(use,
        predict = predict(broken, c(0.5, 0.5)), summary = summary(broken), plot = plot(broken))))
      arg <- if (use == "plot") "x" else "object"
      expect_s3_class(err, case[[4]])
      expect_identical(conditionMessage(err), paste0("`", arg, case[[5]]), label = paste(use, label))
    }
  }
  # A fit without its settings, or not a fit at all.
  err <- catch_condition(predict(structure(list(x = 1, region = 2, settings = 3, seed = 4),
                                           class = "cobaltWren_density")))
  expect_identical(conditionMessage(err), paste0(
    "`object$settings` must be a list of `n_trees`, `max_depth`, `n_mc` and `random_split`, ",
    "not double 3."))
})

test_that("a saved fit whose forest cannot be grown is refused before growth starts", {
  skip_on_cran()
  skip_under_memory_tools()
  skip_if(Sys.which("bash") == "", "no bash")
  # Depth 31 used to grow until std::bad_alloc: in a child limited to 1 GB.
  fit <- forest_density(square_points(), unit_square_region(), n_trees = 1, max_depth = 3,
                        n_mc = 2, seed = 1L)
  fit$settings$max_depth <- 31
  file <- tempfile(fileext = ".rds")
  on.exit(unlink(file))
  saveRDS(fit, file)
  answer <- run_with_memory_limit(limit_mb = 1000, code = c(
    "suppressMessages(library(cobaltWren))",
    sprintf("fit <- readRDS(%s)", deparse(file)),
    "answer <- tryCatch(predict(fit), error = function(e) list(class(e), conditionMessage(e)))"))
  expect_identical(answer[[1]][1], "cobaltWren_forest_too_large", label = paste(unlist(answer), collapse = " "))
  expect_match(answer[[2]], paste("^A forest of 1 trees of depth 31 in 2 dimensions",
                                  "with 2 Monte Carlo points per leaf needs about"))
})

# ---- the scale of the box ---------------------------------------------------------------

test_that("boxes where the estimator's arithmetic cannot hold are refused, naming the limit", {
  unit <- seq(0.01, 0.99, length.out = 40)
  cases <- list(
    list(x = unit * 1e305, region = region_box(0, 1e305), n_train = 2000,
         msg = paste0("The bounding box of `region`, [0, 1e+305], has volume 1e+305: times the 2000 training ",
                      "points of `x` that is beyond the largest double (1.797693e+308), and every density ",
                      "would be 0. Rescale the coordinates (measure them in other units) to bring the box's ",
                      "volume nearer 1.")),
    list(x = cbind(unit, unit) * 1e-162, region = region_box(c(0, 0), c(1e-162, 1e-162)),
         msg = paste0("The bounding box of `region`, [0, 1e-162] x [0, 1e-162], has volume 0, below the ",
                      "smallest normal double (2.225074e-308). Rescale the coordinates (measure them in ",
                      "other units) to bring the box's volume nearer 1.")),
    list(x = cbind(unit, unit) * 1e200, region = region_box(c(0, 0), c(1e200, 1e200)),
         msg = paste0("The bounding box of `region`, [0, 1e+200] x [0, 1e+200], has a volume beyond the ",
                      "largest double (1.797693e+308). Rescale the coordinates (measure them in other ",
                      "units) to bring the box's volume nearer 1.")),
    list(x = unit * 1e-304, region = region_box(0, 1e-304), max_depth = 16,
         msg = paste0("The bounding box of `region`, [0, 1e-304], is 1e-304 wide in coordinate 1: halved 16 ",
                      "times (`max_depth`) that is below the smallest normal double (2.225074e-308). ",
                      "Lower `max_depth` or `n_mc`, or rescale the coordinates.")),
    list(x = cbind(unit * 1e-150, unit * 1e-150), region = region_box(c(0, 0), c(1e-150, 1e-150)),
         max_depth = 16, n_mc = 1000,
         msg = paste0("The bounding box of `region`, [0, 1e-150] x [0, 1e-150], has volume 1e-300: one Monte ",
                      "Carlo point of 1000 (`n_mc`) in a leaf at depth 16 (`max_depth`) stands for a volume ",
                      "of 1.525879e-308, below the smallest normal double (2.225074e-308). Lower `max_depth` ",
                      "or `n_mc`, or rescale the coordinates.")),
    list(x = c(1.2e308, 1.5e308), region = region_box(1e308, 1.7e308), random_split = FALSE,
         msg = paste0("The bounding box of `region`, [1e+308, 1.7e+308], has coordinates beyond half the ",
                      "largest double (8.988466e+307): midpoint splits add a cell's lower and upper bound, ",
                      "which would overflow. Use random splits (`random_split = TRUE`) or rescale the ",
                      "coordinates."))
  )
  for (case in cases) {
    x <- if (is.null(case$n_train)) case$x else rep_len(case$x, case$n_train)
    args <- list(x = x, region = case$region, n_trees = 2, max_depth = case$max_depth %||% 2,
                 n_mc = case$n_mc %||% 10, random_split = case$random_split %||% TRUE)
    err <- catch_condition(do.call(forest_density, args))
    expect_s3_class(err, "cobaltWren_bad_scale")
    expect_s3_class(err, "cobaltWren_bad_argument")
    expect_identical(conditionMessage(err), case$msg)
  }
})

test_that("densities scale exactly with the box near both ends of the double range", {
  # Widths, volumes and densities scale by powers of two without rounding, so
  # a problem moved to 2^k gives the unit problem's densities times 2^-k, bit
  # for bit, as long as every quantity stays a normal double.
  pts <- square_points(80)
  grid <- square_points(31)
  unit <- forest_density(pts, unit_square_region(), n_trees = 4, max_depth = 4, n_mc = 10, seed = 3)
  expected <- predict(unit, grid)
  for (k in c(-500, -250, 250, 500)) {
    s <- 2^k
    fit <- forest_density(pts * s, region_box(c(0, 0), c(s, s)), n_trees = 4, max_depth = 4,
                          n_mc = 10, seed = 3)
    expect_identical(predict(fit, grid * s) * s^2, expected, label = sprintf("2^%d", k))
  }
  one_d <- forest_density(pts[, 1], region_box(0, 1), n_trees = 3, max_depth = 5, n_mc = 7, seed = 1L)
  huge <- forest_density(pts[, 1] * 2^1000, region_box(0, 2^1000), n_trees = 3, max_depth = 5,
                         n_mc = 7, seed = 1L)
  expect_identical(predict(huge, grid[, 1] * 2^1000) * 2^1000, predict(one_d, grid[, 1]))
})

test_that("summary() reports the volume of a box near the largest double", {
  fit <- forest_density(c(1.2e308, 1.5e308), region_box(1e308, 1.7e308), n_trees = 2,
                        max_depth = 1, n_mc = 10, seed = 1L)
  s <- summary(fit)
  expect_identical(s$box_volume, 1.7e308 - 1e308)
  expect_identical(s$region_volume, 1.7e308 - 1e308)  # every Monte Carlo point is inside
  expect_true(any(grepl("Estimated region volume: 7e+307 (100.0% of the box)",
                        capture.output(print(s)), fixed = TRUE)))
  # Away from the ends the estimate is the root leaf's effective volume: hits / 20000 x 4.
  disk <- summary(disk_fit(n_trees = 2, max_depth = 2, n_mc = 10))$region_volume
  expect_identical(disk, (round(disk / 4 * 20000) / 20000) * 4)
})

# ---- which column is which ------------------------------------------------------------

test_that("columns are matched by name only when both sides name them uniquely", {
  pts <- square_points()
  grid <- square_points(21)
  named <- function(m, nms) {
    colnames(m) <- nms
    m
  }
  # The unnamed fit's densities at grid's columns in the given order.
  plain <- forest_density(pts, unit_square_region(), n_trees = 3, max_depth = 3, n_mc = 10, seed = 1L)
  at <- function(order) predict(plain, grid[, order])
  swapped <- grid[, 2:1]
  cases <- list(
    # training names, newdata, the columns the densities must be taken at, signal
    list(c("a", "a"), NULL, 1:2, NULL),
    list(c("a", "a"), named(swapped, c("b", "a")), 2:1, "the training columns' names are not unique ('a' appears twice)"),
    list(c("", "y"), NULL, 1:2, NULL),
    list(c("", "y"), named(swapped, c("y", "")), 2:1, "the training columns' names are incomplete (column 1 has none)"),
    list(c(NA, "b"), NULL, 1:2, NULL),
    list(c("u", "v"), named(swapped, c("v", "u")), 1:2, NULL),
    list(c("u", "v"), named(swapped, c("v", "v")), 2:1, "the names of `newdata` are not unique ('v' appears twice)"),
    list(c("u", "v"), named(swapped, c("w", "u")), 2:1, "`newdata` has no column 'v'"),
    list(c("u", "v"), cbind(id = 1, named(swapped, c("v", "u"))), 1:2, NULL),
    list(NULL, named(swapped, c("v", "u")), 2:1, NULL),
    list(c("u", "v"), swapped, 2:1, NULL)
  )
  for (case in cases) {
    fit <- forest_density(named(pts, case[[1]]), unit_square_region(), n_trees = 3, max_depth = 3,
                          n_mc = 10, seed = 1L)
    label <- paste(c(case[[1]], "/", colnames(case[[2]])), collapse = " ")
    newdata <- case[[2]] %||% fit$x
    expected <- if (is.null(case[[2]])) predict(plain) else at(case[[3]])
    signal <- NULL
    got <- withCallingHandlers(predict(fit, newdata), warning = function(w) {
      signal <<- w
      invokeRestart("muffleWarning")
    })
    expect_identical(got, expected, label = label)
    if (is.null(case[[4]])) {
      expect_null(signal, label = label)
    } else {
      expect_s3_class(signal, "cobaltWren_columns_by_position")
      expect_match(conditionMessage(signal), paste0("by position, not by name: ", case[[4]], "."),
                   fixed = TRUE, label = label)
    }
  }
  # A named point is matched like a named row of a matrix.
  fit <- forest_density(named(pts, c("u", "v")), unit_square_region(), n_trees = 3, max_depth = 3,
                        n_mc = 10, seed = 1L)
  expect_identical(predict(fit, c(v = 0.2, u = 0.7)), predict(fit, rbind(c(v = 0.2, u = 0.7))))
  expect_identical(predict(fit, c(v = 0.2, u = 0.7)), predict(plain, c(0.7, 0.2)))
})

# ---- what a column stands for ---------------------------------------------------------

test_that("integer64 columns are read by value and other classed columns are refused with the way out", {
  skip_if_not_installed("bit64")
  fit <- forest_density(square_points() * 100, region_box(c(0, 0), c(100, 100)), n_trees = 3,
                        max_depth = 3, n_mc = 10, seed = 1L)
  whole <- cbind(c(1, 50, 99), c(3, 40, 77))
  expected <- predict(fit, whole)
  big <- bit64::as.integer64
  as_i64_matrix <- function(m) structure(big(m), dim = dim(m))
  expect_identical(predict(fit, data.frame(a = big(whole[, 1]), b = whole[, 2])), expected)
  expect_identical(predict(fit, as_i64_matrix(whole)), expected)
  expect_identical(predict(fit, big(whole[2, ])), expected[2])
  trained <- forest_density(data.frame(a = big(round(square_points()[, 1] * 100)),
                                       b = round(square_points()[, 2] * 100)),
                            region_box(c(0, 0), c(100, 100)), n_trees = 3, max_depth = 3, n_mc = 10, seed = 1L)
  expect_identical(trained$x, unname(round(square_points() * 100)) + 0 * trained$x)
  far <- region_box(c(0, 0), c(2^60, 1))
  fit_far <- forest_density(cbind(2^53 * (1:4), 0.5), far, n_trees = 2, max_depth = 2, n_mc = 5, seed = 1L)
  expect_identical(predict(fit_far, data.frame(a = big(2^53) + 2L, b = 0.5)),
                   predict(fit_far, cbind(2^53 + 2, 0.5)))  # beyond 2^53 but exact
  refusals <- list(
    list(data.frame(a = big("9007199254740993"), b = 0.5), "cobaltWren_bad_points",
         paste0("column 'a' of `newdata` must hold integer64 values that doubles hold exactly, but value 1 ",
                "(9007199254740993) is beyond 2^53 and has no exact double (it would become ",
                "9007199254740992); convert the values with as.numeric() if that rounding is meant.")),
    list(data.frame(a = as.Date("2024-01-02"), b = 0.5), "cobaltWren_bad_points",
         paste0("`newdata` must have numeric columns only, not column 'a' (Date): convert dates and times ",
                "with as.numeric(.) (days or seconds since 1970) if that is meant.")),
    list(data.frame(a = as.POSIXct("2024-01-02", tz = "UTC"), b = 0.5), "cobaltWren_bad_points",
         paste0("`newdata` must have numeric columns only, not column 'a' (POSIXct): convert dates and ",
                "times with as.numeric(.) (days or seconds since 1970) if that is meant.")),
    list(data.frame(a = as.difftime(30, units = "mins"), b = 0.5), "cobaltWren_bad_points",
         paste0("`newdata` must have numeric columns only, not column 'a' (difftime): convert durations ",
                "with as.numeric(., units = \"secs\") (or the unit you mean).")),
    list(data.frame(a = factor("7"), b = 0.5), "cobaltWren_bad_points",
         paste0("`newdata` must have numeric columns only, not column 'a' (factor): a factor stores level ",
                "codes; convert its labels with as.numeric(as.character(.)) if they are numbers.")),
    list(as.Date(c("2024-01-02", "2024-01-03")), "cobaltWren_bad_argument",
         paste0("`newdata` must be a numeric matrix, a data frame of numeric columns or a numeric vector, ",
                "not a Date vector of length 2: convert dates and times with as.numeric(.) (days or ",
                "seconds since 1970) if that is meant."))
  )
  for (case in refusals) {
    err <- catch_condition(predict(fit, case[[1]]))
    expect_s3_class(err, case[[2]])
    expect_identical(conditionMessage(err), case[[3]])
  }
})

test_that("without bit64 or future.apply the features that need them say so", {
  skip_on_cran()
  skip_if_not_installed("bit64")
  skip_if(Sys.which("bash") == "", "no bash")
  data <- tempfile(fileext = ".rds")
  on.exit(unlink(data), add = TRUE)
  fit <- forest_density(square_points(), unit_square_region(), n_trees = 2, max_depth = 2, n_mc = 5, seed = 1L)
  saveRDS(list(fit = fit, frame = data.frame(a = bit64::as.integer64(1:2), b = 0.5)), data)
  answer <- run_without_suggested(c(
    "suppressMessages(library(cobaltWren))",
    sprintf("d <- readRDS(%s)", deparse(data)),
    "cls <- function(expr) tryCatch(list(class(expr)), error = function(e) list(class(e)[1], conditionMessage(e)))",
    "answer <- list(bit64 = requireNamespace('bit64', quietly = TRUE),",
    "  column = cls(predict(d$fit, d$frame)),",
    "  future = cls(predict(d$fit, c(0.5, 0.5), cluster = 'future')))"))
  expect_false(answer$bit64)
  expect_identical(answer$column, list("cobaltWren_missing_package", paste0(
    "Reading the integer64 values of column 'a' of `newdata` needs the package bit64, which is ",
    "not installed; install it with install.packages(\"bit64\").")))
  expect_identical(answer$future, list("cobaltWren_missing_package", paste0(
    "`cluster = \"future\"` needs the package future.apply, which is not installed; install it ",
    "with install.packages(\"future.apply\").")))
})

# ---- arguments that are not used --------------------------------------------------------

test_that("predict(), summary() and plot() name the arguments they do not use", {
  fit <- forest_density(square_points(), unit_square_region(), n_trees = 2, max_depth = 2, n_mc = 5, seed = 1L)
  m <- square_points(7)
  cases <- list(
    list(quote(predict(fit, new_data = m)),
         "predict() does not use the argument `new_data` (did you mean `newdata`?); it was ignored."),
    list(quote(predict(fit, m, masks = FALSE, type = "density")),
         "predict() does not use the arguments `masks` (did you mean `mask`?) and `type`; they were ignored."),
    list(quote(summary(fit, digits = 3, 4)),
         "summary() does not use the arguments `digits` and 1 unnamed argument; they were ignored."),
    list(quote(plot(fit, grids = 5, lwd = 2, xlim = c(0, 1))),
         "plot() does not use the argument `grids` (did you mean `grid`?); it was ignored.")
  )
  for (case in cases) {
    warnings <- list()
    value <- withCallingHandlers(with_null_device(eval(case[[1]])), warning = function(w) {
      warnings[[length(warnings) + 1L]] <<- w
      invokeRestart("muffleWarning")
    })
    label <- deparse(case[[1]])
    expect_length(warnings, 1L)
    expect_s3_class(warnings[[1]], "cobaltWren_unused_arguments")
    expect_identical(conditionMessage(warnings[[1]]), case[[2]], label = label)
  }
  # What the warned-about arguments were given for is ignored, not passed on.
  expect_identical(suppressWarnings(predict(fit, new_data = m)), predict(fit))
  expect_silent(with_null_device(plot(fit, grid = 5, lwd = 2, xlim = c(0, 1), cex.main = 0.8)))
})

test_that("summary() and predict() give the same densities at the training points", {
  annulus <- region_ball(c(0.5, 0.5), 0.5) &
    region_complement(region_ball(c(0.5, 0.5), 0.2), c(0, 0), c(1, 1))
  fit <- suppressWarnings(forest_density(square_points(200), annulus, n_trees = 3, max_depth = 3,
                                         n_mc = 10, seed = 1L))
  fitted <- predict(fit)
  expect_true(any(fitted == 0))  # training points outside the annulus
  expect_identical(summary(fit)$fitted, cobaltWren:::five_numbers_and_mean(fitted))
})

test_that("an empty cluster is refused", {
  fit <- forest_density(square_points(), unit_square_region(), n_trees = 2, max_depth = 2, n_mc = 5, seed = 1L)
  empty <- structure(list(), class = c("SOCKcluster", "cluster"))
  err <- catch_condition(predict(fit, c(0.5, 0.5), cluster = empty))
  expect_s3_class(err, "cobaltWren_bad_cluster")
  expect_identical(conditionMessage(err), "`cluster` must have at least one worker, not 0.")
  holes <- structure(list(NULL), class = c("SOCKcluster", "cluster"))
  err <- catch_condition(predict(fit, c(0.5, 0.5), cluster = holes))
  expect_identical(conditionMessage(err), "`cluster` must hold cluster nodes only, but its element 1 is NULL.")
})

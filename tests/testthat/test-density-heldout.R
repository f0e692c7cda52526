# The R conventions of a fit: the seed drawn at fit time, predict(log = TRUE),
# held-out densities from fitted(), logLik() and nobs().

# A bumpy cloud in the unit square (R's generator, seeded).
test_that("seed = NULL draws the seed once from R's generator and the fit keeps it", {
  pts <- square_points(200)
  set.seed(11)
  fit <- forest_density(pts, unit_square_region(), n_trees = 3, max_depth = 3, n_mc = 10)
  after_fit <- .Random.seed
  set.seed(11)
  expect_identical(fit$seed, sample.int(.Machine$integer.max, 1L))
  expect_identical(.Random.seed, after_fit)
  pinned <- forest_density(pts, unit_square_region(), n_trees = 3, max_depth = 3, n_mc = 10,
                           seed = fit$seed)
  expect_identical(predict(fit), predict(pinned))
  set.seed(99)
  expect_identical(predict(fit), predict(pinned))
  # An explicit seed draws nothing.
  set.seed(5)
  before <- .Random.seed
  forest_density(pts, unit_square_region(), n_trees = 3, max_depth = 3, n_mc = 10, seed = 1L)
  expect_identical(.Random.seed, before)
})

test_that("a call refused with seed = NULL leaves R's generator as it found it", {
  pts <- square_points(200)
  refused <- list(
    quote(forest_density(pts, unit_square_region(), n_trees = 0)),
    quote(forest_density(pts, unit_square_region(), max_depth = "deep")),
    quote(select_depth(pts, unit_square_region(), folds = 1)),
    quote(select_depth(pts[1:3, ], unit_square_region(), folds = 5)),
    quote(select_depth(pts, unit_square_region(), depths = -1)))
  for (expr in refused) {
    set.seed(8)
    before <- .Random.seed
    expect_error(eval(expr), class = "cobaltWren_bad_argument", label = deparse(expr))
    expect_identical(.Random.seed, before, label = deparse(expr))
  }
})

test_that("predict(log = TRUE) is the logarithm of the density, -Inf where it is 0", {
  fit <- disk_fit(n_trees = 4, max_depth = 3, n_mc = 10)
  m <- rbind(sunflower_points(40), c(0.9, 0.9), c(3, 3))
  d <- predict(fit, m)
  expect_identical(predict(fit, m, log = TRUE), log(d))
  expect_identical(tail(predict(fit, m, log = TRUE), 2), c(-Inf, -Inf))
  expect_error(predict(fit, m, log = NA), "`log` must be TRUE or FALSE", class = "cobaltWren_bad_argument")
})

test_that("fitted() gives each point's density from the forest grown without its fold", {
  pts <- bumpy_points(150, 3)
  pts <- rbind(pts, pts[1:30, ])       # 30 locations held twice
  sq <- unit_square_region()
  fit <- forest_density(pts, sq, n_trees = 4, max_depth = 4, n_mc = 10, seed = 8L)
  set.seed(1)
  before <- .Random.seed
  held <- fitted(fit, folds = 4)
  expect_identical(.Random.seed, before)
  expect_identical(fitted(fit, folds = 4), held)
  # The folds as documented: the locations in order of first appearance get
  # sample(rep_len(1:4, 150)) under set.seed(seed), and their copies follow.
  set.seed(8L)
  of_location <- sample(rep_len(1:4, 150))
  fold <- of_location[c(1:150, 1:30)]
  expected <- numeric(nrow(pts))
  for (k in 1:4) {
    without <- forest_density(pts[fold != k, ], sq, n_trees = 4, max_depth = 4, n_mc = 10,
                              seed = 8L)
    expected[fold == k] <- predict(without, pts[fold == k, ])
  }
  expect_identical(held, expected)
  expect_false(identical(held, predict(fit)))
  ll <- logLik(fit, folds = 4)
  expect_s3_class(ll, "logLik")
  expect_identical(as.numeric(ll), fixed_sum(log(held)))
  expect_identical(attr(ll, "df"), 0L)
  expect_identical(attr(ll, "nobs"), 180L)
  expect_identical(nobs(fit), 180L)
})

test_that("fitted() and logLik() refuse impossible folds and name unused arguments", {
  fit <- forest_density(square_points(10), unit_square_region(), n_trees = 2, max_depth = 1,
                        n_mc = 5, seed = 1L)
  expect_error(fitted(fit, folds = 1), "`folds` must be one whole number between 2 and 10, not double 1.",
               fixed = TRUE, class = "cobaltWren_bad_argument")
  expect_error(logLik(fit, folds = 11), "`folds` must be one whole number between 2 and 10",
               class = "cobaltWren_bad_argument")
  one_place <- forest_density(matrix(0.5, 4, 2), unit_square_region(), n_trees = 2, max_depth = 1,
                              n_mc = 5, seed = 1L)
  expect_error(fitted(one_place), "at least 2 distinct training locations, but the points have 1",
               class = "cobaltWren_too_few_locations")
  expect_warning(fitted(fit, fodls = 2), "did you mean `folds`", class = "cobaltWren_unused_arguments")
  expect_warning(nobs(fit, 2), "1 unnamed argument", class = "cobaltWren_unused_arguments")
})

test_that("zero held-out densities keep logLik() at -Inf, with a warning and their rows marked", {
  x <- rbind(cbind(0.1 * (1:30 %% 2) + 0.01 * (1:30), 0.02 * (1:30 %% 7) + 0.01),
             c(0.9, 0.9))
  fit <- forest_density(x, unit_square_region(), n_trees = 2, max_depth = 4, n_mc = 5, seed = 1L)
  held <- fitted(fit)
  expect_identical(attr(held, "zero_density"), 31L)
  expect_true(all(held[-31] > 0))
  expect_warning(ll <- logLik(fit), paste("-Inf: 1 of 31 held-out densities is exactly 0",
                                          "(no training point"), fixed = TRUE,
                 class = "cobaltWren_zero_heldout")
  expect_identical(as.numeric(ll), -Inf)
  # Without zeros: no attribute, no warning.
  fine <- forest_density(square_points(40), unit_square_region(), n_trees = 2, max_depth = 1,
                         n_mc = 5, seed = 1L)
  expect_null(attributes(fitted(fine)))
  expect_no_warning(logLik(fine))
})

test_that("the default folds against too few locations say so, not what `folds` must be", {
  three <- forest_density(rbind(c(0.2, 0.2), c(0.5, 0.5), c(0.8, 0.8), c(0.5, 0.5)),
                          unit_square_region(), n_trees = 2, max_depth = 1, n_mc = 5, seed = 1L)
  two <- rbind(c(0.2, 0.2), c(0.7, 0.6))
  cases <- list(
    list(expr = quote(logLik(three)), have = 3L, advice = "`folds` from 2 to 3"),
    list(expr = quote(fitted(three)), have = 3L, advice = "`folds` from 2 to 3"),
    list(expr = quote(select_depth(two, unit_square_region(), n_trees = 2, n_mc = 5, seed = 1L)),
         have = 2L, advice = "`folds = 2`"),
    list(expr = quote(forest_density(two, unit_square_region(), max_depth = "cv", n_trees = 2,
                                     n_mc = 5, seed = 1L)),
         have = 2L, advice = "Give `max_depth` as a depth"))
  for (case in cases) {
    err <- catch_condition(eval(case$expr))
    expect_s3_class(err, "cobaltWren_too_few_locations")
    expect_s3_class(err, "cobaltWren_bad_argument")
    msg <- conditionMessage(err)
    expect_match(msg, sprintf(paste("too few distinct training locations for 5-fold",
                                    "cross-validation: it needs one location per fold, at least",
                                    "5, but the points have %d."), case$have), fixed = TRUE)
    expect_match(msg, case$advice, fixed = TRUE)
    expect_no_match(msg, "must be one whole number")
  }
  # A number of folds the caller chose is still refused as that argument.
  expect_error(logLik(three, folds = 4), "`folds` must be one whole number between 2 and 3",
               class = "cobaltWren_bad_argument")
})

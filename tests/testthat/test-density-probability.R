# probability(): the mass of a subregion by randomised Halton points,
# reproducible from the fit's seed and leaving R's generator alone.

# The fit's mass in `subregion` by plain Monte Carlo over the region's box.
mass_in <- function(fit, subregion, n = 4e5L) {
  r <- fit$region
  set.seed(123)
  u <- cbind(stats::runif(n, r$lower[1], r$upper[1]), stats::runif(n, r$lower[2], r$upper[2]))
  prod(r$upper - r$lower) * mean(predict(fit, u) * contains(subregion, u))
}

test_that("the Halton points are the radical inverses in prime bases", {
  h <- cobaltWren:::halton_points(9, 3)
  expect_identical(h[1:4, 1], c(1 / 2, 1 / 4, 3 / 4, 1 / 8))
  expect_equal(h[1:4, 2], c(1 / 3, 2 / 3, 1 / 9, 4 / 9))
  expect_equal(h[c(1, 5, 6), 3], c(1 / 5, 1 / 25, 6 / 25))
  expect_identical(cobaltWren:::first_primes(6), c(2L, 3L, 5L, 7L, 11L, 13L))
})

test_that("probabilities agree with plain Monte Carlo and report their error", {
  fit <- disk_fit(n_trees = 5, max_depth = 5, n_mc = 30)
  cases <- list(
    whole = fit$region,
    inner = region_ball(c(0, 0), 0.5),
    half = region_box(c(0, -1), c(1, 1)),
    # Reaching outside the region: only the intersection counts.
    beyond = region_box(c(0.5, -3), c(4, 3))
  )
  for (name in names(cases)) {
    p <- probability(fit, cases[[name]])
    expect_s3_class(p, "cobaltWren_probability")
    expect_identical(p$std_error, stats::sd(p$replicates) / sqrt(8))
    expect_lt(abs(p$estimate - mass_in(fit, cases[[name]])), max(4 * p$std_error, 0.01),
              label = name)
  }
  expect_lt(abs(probability(fit)$estimate - 1), 0.02)
  expect_identical(probability(fit, region_box(c(0.5, -3), c(4, 3)))$lower, c(0.5, -1))
  # Outside the region's box: exactly 0.
  away <- probability(fit, region_ball(c(5, 5), 1))
  expect_identical(c(away$estimate, away$std_error), c(0, 0))
  expect_match(format(probability(fit, n = 64, replicates = 4)),
               "^Probability [0-9.]+ \\(standard error [0-9.e-]+\\) of ball of radius 1 around \\(0, 0\\); 4 randomised Halton replicates of 64 points$")
})

test_that("a probability is reproducible and leaves R's random-number state alone", {
  fit <- disk_fit(n_trees = 3, max_depth = 3, n_mc = 10)
  inner <- region_ball(c(0.2, 0), 0.4)
  set.seed(8, kind = "L'Ecuyer-CMRG")
  before <- .Random.seed
  first <- probability(fit, inner, n = 256)
  expect_identical(.Random.seed, before)
  expect_identical(RNGkind()[1], "L'Ecuyer-CMRG")
  # Without any state, or under another generator: the same numbers.
  RNGkind("Mersenne-Twister")
  rm(".Random.seed", envir = globalenv())
  expect_identical(probability(fit, inner, n = 256), first)
  set.seed(1, kind = "Knuth-TAOCP-2002", normal.kind = "Box-Muller")
  expect_identical(probability(fit, inner, n = 256), first)
  expect_identical(RNGkind()[1:2], c("Knuth-TAOCP-2002", "Box-Muller"))
  set.seed(1, kind = "Mersenne-Twister", normal.kind = "Inversion")
  # Another seed, other shifts.
  other <- fit
  other$seed <- fit$seed + 1L
  expect_false(identical(probability(other, inner, n = 256)$replicates, first$replicates))
})

test_that("the mass within 2 km of a point of chorley", {
  skip_if_not_installed("spatstat.data")
  skip_if_not_installed("spatstat.geom")
  chorley <- spatstat.geom::unmark(spatstat.data::chorley)
  fit <- forest_density(chorley, n_trees = 10, seed = 1L)
  near <- region_ball(c(354.5, 413.6), 2)
  p <- probability(fit, near)
  expect_lt(abs(p$estimate - mass_in(fit, near)), max(4 * p$std_error, 0.005))
  # A spatstat disc as the subregion gives nearly the same (it is a polygon).
  disc <- spatstat.geom::disc(2, c(354.5, 413.6), npoly = 256)
  expect_lt(abs(probability(fit, disc)$estimate - p$estimate), 0.003)
})

test_that("bad arguments are refused", {
  fit <- disk_fit(n_trees = 2, max_depth = 2, n_mc = 5)
  expect_refusals(list(
    list(quote(probability(disk_fit(n_trees = 2), region_ball(c(0, 0, 0), 1))),
         "`subregion` must have the fit's dimension, 2, not 3."),
    list(quote(probability(disk_fit(n_trees = 2), function(p) TRUE)),
         "`subregion` must be a region, a spatstat owin or sf polygons, not a function."),
    list(quote(probability(disk_fit(n_trees = 2), n = 8)),
         "`n` must be one whole number between 16 and 16777216, not double 8."),
    list(quote(probability(disk_fit(n_trees = 2), replicates = 1)),
         "`replicates` must be one whole number between 2 and 1000, not double 1."),
    list(quote(probability(disk_fit(n_trees = 2), n = 2^24, replicates = 8)),
         "`n` x `replicates` must be at most 2^26 points, not 1.342177e+08."),
    list(quote(probability(list())), "`fit` must be a density from forest_density(), not a list of length 0.")
  ))
})

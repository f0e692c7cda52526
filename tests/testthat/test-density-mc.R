# The default number of Monte Carlo points per leaf: its ladder, its
# prediction, and how NULL reaches the fits.

# Ten strips 0.01 high, 0.1 apart: every leaf that holds a strip is mostly
# outside the region.
thin_strips <- function() {
  region_polygon(lapply(0:9, function(i) list(x = c(0, 1, 1, 0), y = i / 10 + c(0, 0, 0.01, 0.01))))
}

strip_points <- function(n) {
  set.seed(11)
  cbind(runif(n), sample(0:9, n, replace = TRUE) / 10 + runif(n) * 0.01)
}

test_that("a region that fills its box gets 1 at any depth, one of many thin pieces gets more", {
  cases <- list(
    list(region = region_box(c(0, 0), c(2, 1)), depth = 14L, n_mc = 1L),
    list(region = region_box(c(-1, -1, -1), c(1, 1, 1)), depth = 0L, n_mc = 1L),
    list(region = region_ball(c(0, 0), 1), depth = 6L, n_mc = 50L),
    list(region = thin_strips(), depth = 10L, n_mc = 400L))
  for (case in cases) {
    expect_identical(cobaltWren:::default_n_mc(case$region, case$depth), case$n_mc,
                     label = sprintf("%s at depth %d", case$region$label, case$depth))
  }
})

test_that("the predicted excess of a one-leaf forest is the estimator's mean of p / p_hat", {
  # One leaf over the whole box holding a tenth of it: the fit's integral
  # is 0.1 / (hits / 50), or 0 without a hit, for each seed.
  tenth <- region_halfspaces(matrix(c(1, 0), 1), 0.1, lower = c(0, 0), upper = c(1, 1))
  predicted <- cobaltWren:::predicted_integral_bias(tenth, 0L, 50L)
  integrals <- vapply(1:2000, function(seed) {
    0.1 * rfde(matrix(0.5, 1, 2), matrix(0.05, 1, 2), cobaltWren:::region_native_predicate(tenth),
               max_depth = 0L, n_trees = 1L, lower = c(0, 0), upper = c(1, 1), n_mc = 50L,
               seed = seed)
  }, numeric(1))
  # The mean's standard error is about 0.01.
  expect_lt(abs(predicted - (mean(integrals) - 1)), 0.04)
  expect_gt(predicted, 0.2)
})

test_that("the default is the same on every call and leaves R's generator alone", {
  strips <- thin_strips()
  set.seed(3)
  before <- .Random.seed
  first <- cobaltWren:::predicted_integral_bias(strips, 9L, c(50L, 400L))
  second <- cobaltWren:::predicted_integral_bias(strips, 9L, c(50L, 400L))
  expect_identical(first, second)
  expect_identical(.Random.seed, before)
  expect_true(all(first > 0))
  expect_lt(first[2], first[1] / 4)
})

test_that("an R-function region is asked about a bounded number of points", {
  calls <- 0L
  disk <- region_function(function(x) {
    calls <<- calls + 1L
    sum(x^2) <= 1
  }, lower = c(-1, -1), upper = c(1, 1))
  n_mc <- cobaltWren:::default_n_mc(disk, 8L)
  expect_true(n_mc %in% c(50L, 100L, 200L, 400L))
  expect_lte(calls, 1e4)
  expect_gt(calls, 0L)
})

test_that("n_mc = NULL gives the fit of the chosen number, and given numbers are kept", {
  strips <- thin_strips()
  pts <- strip_points(300)
  chosen <- cobaltWren:::default_n_mc(strips, 5L)
  by_default <- forest_density(pts, strips, n_trees = 3, max_depth = 5, seed = 4L)
  given <- forest_density(pts, strips, n_trees = 3, max_depth = 5, n_mc = chosen, seed = 4L)
  expect_identical(by_default$settings$n_mc, chosen)
  expect_identical(predict(by_default), predict(given))
  expect_match(format(by_default), sprintf("%d Monte Carlo points per leaf", chosen), all = FALSE)
  for (n_mc in c(1L, 37L, 50L, 1000L)) {
    fit <- forest_density(pts, strips, n_trees = 2, max_depth = 3, n_mc = n_mc, seed = 4L)
    expect_identical(fit$settings$n_mc, n_mc)
  }
  # A box that is its own bounding box: one point per leaf, and it prints so.
  boxed <- forest_density(pts, region_box(c(0, 0), c(1, 1)), seed = 1L)
  expect_identical(boxed$settings$n_mc, 1L)
  expect_match(format(boxed), "1 Monte Carlo point per leaf", fixed = TRUE, all = FALSE)
})

test_that("a selection scores each depth with the search's number of points", {
  # A triangle: its shallow leaves are cut through the middle, its deeper
  # ones mostly inside or outside, so the prediction falls with the depth;
  # shallow depths get at least 2^12 points per tree.
  triangle <- region_polygon(c(0, 1, 0), c(0, 0, 1))
  set.seed(12)
  pts <- matrix(runif(800), ncol = 2)
  pts <- pts[rowSums(pts) <= 1, ][1:150, ]
  depths <- c(0L, 9L, 11L, 13L)
  sel <- select_depth(pts, triangle, n_trees = 2, depths = depths, seed = 6L, n_integral = 2000)
  expected <- vapply(depths, function(depth) cobaltWren:::search_n_mc(triangle, depth, TRUE),
                     integer(1))
  expect_identical(sel$curve$n_mc, expected)
  expect_identical(expected[1], 400L)
  expect_gt(length(unique(expected)), 2L)
  predicted <- vapply(depths, function(depth) {
    cobaltWren:::default_n_mc(triangle, depth, ladder = cobaltWren:::search_n_mc_ladder)
  }, integer(1))
  expect_identical(expected, pmax(predicted, as.integer(pmin(400, 2^pmax(0, 12 - depths)))))
  expect_null(sel$settings$n_mc)
  expect_match(format(sel), sprintf("%d to %d \\(the default at each depth\\) Monte Carlo points",
                                    min(expected), max(expected)), all = FALSE)
  # Each depth's score is that of the given number at that depth.
  for (i in seq_along(expected)) {
    one <- select_depth(pts, triangle, n_trees = 2, depths = depths[i], n_mc = expected[i],
                        seed = 6L, n_integral = 2000)
    expect_identical(one$curve$score, sel$curve$score[i])
  }
  given <- select_depth(pts, triangle, n_trees = 2, depths = 0:1, n_mc = 20, seed = 6L,
                        n_integral = 2000)
  expect_identical(given$curve$n_mc, c(20L, 20L))
  fit <- forest_density(pts, triangle, n_trees = 2, max_depth = "cv", seed = 6L, warp = "none")
  expect_identical(fit$selection$curve$n_mc,
                   vapply(fit$selection$curve$depth, function(depth) {
                     cobaltWren:::search_n_mc(triangle, depth, TRUE)
                   }, integer(1)))
  expect_identical(fit$mixture$n_mc,
                   fit$selection$curve$n_mc[match(fit$mixture$depths, fit$selection$curve$depth)])
})

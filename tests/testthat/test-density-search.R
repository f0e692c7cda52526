# The depth search: held-out log-likelihood by default, no fixed last depth,
# its bounds, and workers that give the serial result.

search_points <- function(n, seed) {
  set.seed(seed)
  cbind(stats::rbeta(n, 2, 8), stats::rbeta(n, 5, 2))
}

search_selection <- function(x = search_points(300, 1), ...) {
  select_depth(x, unit_square_region(), n_trees = 4, n_mc = 5, seed = 9L, ...)
}

test_that("the log-likelihood score is the guarded held-out log-likelihood of the groups", {
  pts <- search_points(200, 2)
  sq <- unit_square_region()
  sel <- select_depth(pts, sq, n_trees = 4, n_mc = 5, depths = c(2, 5), folds = 3, seed = 4L)
  expect_identical(sel$score, "loglik")
  expect_true(all(is.na(sel$curve$integral)))
  set.seed(4L)
  fold <- sample(rep_len(1:3, 200))
  invisible(runif(2 * cobaltWren:::default_integral_points(200)))
  seeds <- sample.int(.Machine$integer.max, 2L)
  for (i in 1:2) {
    f <- numeric(200)
    for (k in 1:3) {
      group <- lapply(seeds, function(s) {
        forest_density(pts[fold != k, ], sq, n_trees = 2, max_depth = sel$curve$depth[i],
                       n_mc = 5, seed = s)
      })
      f[fold == k] <- (predict(group[[1]], pts[fold == k, ]) +
                         predict(group[[2]], pts[fold == k, ])) / 2
    }
    expect_identical(sel$densities[, i], f)
    expect_identical(sel$curve$loglik[i], fixed_mean(log(0.99 * f + 0.01 / 1)))
    expect_identical(sel$curve$score[i], -sel$curve$loglik[i])
  }
  expect_match(format(sel)[1], "by 3-fold held-out log-likelihood$")
  expect_match(format(sel), "held-out log-lik", all = FALSE)
})

test_that("the scores sum in the fixed pairwise order, not in R's long double", {
  # Held-out logs of 5, -t, -5 + 2e-15 and -t with t = 1.1e-16, below half
  # an ulp of 5: pairwise, 5 - t and -5 + 2e-15 - t round back to their
  # first terms, and each fold's mean is (5 + (-5 + 2e-15)) / 4. Left to
  # right in doubles, or in long double, the t's count.
  region_volume <- 1e300
  f <- c(exp(5), 1 - 2^-52, exp(-5) * (1 + 3 * 2^-52), 1 - 2^-52) / (1 - loglik_guard)
  logs <- log((1 - loglik_guard) * f + loglik_guard / region_volume)
  pairwise <- (logs[1] + logs[3]) / 4
  expect_true(logs[1] + logs[2] == logs[1] && logs[3] + logs[4] == logs[3])
  expect_false(sum(logs) / 4 == pairwise)
  x <- matrix(seq_len(16) / 17, 8, 2)
  fold <- rep(1:2, each = 4)
  held_out <- lapply(1:2, function(k) {
    list(rows = which(fold == k), n_out = 4L, jacobian = NULL, eval_points = x[fold == k, ])
  })
  one <- score_depth(list(x = x, settings = list(n_trees = 10L, n_mc = 1L)), 3L,
                     list(fold = fold, group_trees = 5L, n_integral = 0L), rep(TRUE, 8), 2L,
                     1, region_volume, "loglik", function(calls) rep(list(f), length(calls)),
                     NULL, held_out)
  expect_identical(one$fold_scores, -c(pairwise, pairwise))
  expect_identical(one$loglik, pairwise)
  expect_identical(one$score, -pairwise)
})

test_that("the search goes past log2 of the locations until the score stops improving", {
  local_unbounded_search()
  # Points on a few tight clusters: the best depth lies far past log2(150).
  set.seed(3)
  centres <- matrix(runif(8, 0.2, 0.8), ncol = 2)
  pts <- centres[rep(1:4, length.out = 150), ] + matrix(rnorm(300, sd = 0.03), ncol = 2)
  sel <- select_depth(pts, region_box(c(-1, -1), c(2, 2)), n_trees = 4, n_mc = 5, seed = 9L)
  best <- which.min(sel$curve$score)
  expect_gt(max(sel$curve$depth), floor(log2(150)) + 1)
  expect_identical(nrow(sel$curve), best + 2L)
  expect_null(sel$bound)
})

test_that("a selection is reproducible from its seed and identical across workers", {
  local_unbounded_search()
  pts <- search_points(250, 5)
  serial <- search_selection(pts)
  expect_identical(search_selection(pts), serial)
  expect_identical(search_selection(pts, workers = 1), serial)
  skip_on_os("windows")
  skip_on_cran()
  expect_identical(search_selection(pts, workers = 2), serial)
  fit <- forest_density(pts, unit_square_region(), n_trees = 4, n_mc = 5, seed = 9L,
                        workers = 2, warp = "none")
  expect_identical(fit$selection, serial)
})

test_that("a bound that ends the search warns, and print says so", {
  pts <- search_points(200, 6)
  old <- options(cobaltWren.selection_seconds = 0)
  on.exit(options(old))
  expect_warning(sel <- search_selection(pts), "stopped before depth 1: it would end past 0 seconds, the time budget",
                 class = "cobaltWren_search_bounded")
  expect_identical(sel$curve$depth, 0L)
  expect_identical(sel$bound[c("kind", "depth")], list(kind = "time", depth = 1L))
  expect_match(format(sel), "search stopped before depth 1", all = FALSE)
  expect_warning(fit <- forest_density(pts, unit_square_region(), n_trees = 4, n_mc = 5,
                                       seed = 9L, warp = "none"),
                 class = "cobaltWren_search_bounded")
  expect_match(format(fit), "search stopped before depth 1", all = FALSE)
  # Given depths are all scored, whatever the budget.
  expect_silent(given <- search_selection(pts, depths = 0:2))
  expect_identical(given$curve$depth, 0:2)
  options(cobaltWren.selection_seconds = "soon")
  expect_error(search_selection(pts), "cobaltWren.selection_seconds",
               class = "cobaltWren_bad_option")
})

test_that("a default fit's warped and plain searches get half and an eighth of the budget", {
  pts <- search_points(200, 6)
  old <- options(cobaltWren.selection_seconds = 1e-6)
  on.exit(options(old))
  for (warp in list(NULL, "none", "marginal")) {
    expect_warning(fit <- forest_density(pts, unit_square_region(), n_trees = 4, n_mc = 5,
                                         seed = 9L, warp = warp),
                   class = "cobaltWren_search_bounded")
    chosen <- if (is.null(fit$warp)) "none" else "marginal"
    share <- if (is.null(warp)) c(none = 0.125, marginal = 0.5)[[chosen]] else 1
    expect_identical(fit$selection$bound$seconds, 1e-6 * share, label = chosen)
    expect_identical(fit$selection$bound$budget, 1e-6)
  }
})

test_that("bad scores and workers are refused", {
  pts <- search_points(50, 8)
  cases <- list(list(score = "ml"), list(score = NA), list(workers = 0), list(workers = 1.5),
                list(workers = "many"), list(mixture = NA))
  for (case in cases) {
    expect_error(do.call(forest_density, c(list(pts, unit_square_region(), seed = 1L), case)),
                 class = "cobaltWren_bad_argument", label = names(case))
  }
  expect_error(search_selection(pts, score = c("lsq", "loglik")), "`score` must be",
               class = "cobaltWren_bad_argument")
})

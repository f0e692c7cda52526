# Mixtures of forests of several depths and the uniform density: the plain
# forest at a given depth as before, the EM weights, the fit's methods, its
# mass, and held-out zeros.

disk_centre <- function() region_ball(c(0.5, 0.5), 0.5)

clustered_points <- function(n, seed) {
  set.seed(seed)
  pts <- cbind(stats::rnorm(4 * n, 0.4, 0.08), stats::rnorm(4 * n, 0.55, 0.12))
  pts[contains(disk_centre(), pts), , drop = FALSE][seq_len(n), ]
}

small_mixture <- function(pts = clustered_points(300, 1), ...) {
  forest_density(pts, disk_centre(), n_trees = 12, n_mc = 10, seed = 4L, warp = "none", ...)
}

test_that("a fit at a given depth is the plain forest it always was, bit for bit", {
  recorded <- readRDS(test_path("fixtures", "plain-forest-given-depth.rds"))
  set.seed(11)
  pts <- matrix(runif(400), ncol = 2)
  disk <- disk_centre()
  tri <- region_polygon(c(0, 1, 0), c(0, 0, 1))
  ev <- matrix(runif(60), ncol = 2)
  fits <- list(
    disk_depth4 = forest_density(pts[contains(disk, pts), ], disk, max_depth = 4, seed = 3L),
    triangle_depth6 = forest_density(pts[contains(tri, pts), ], tri, max_depth = 6, seed = -8L),
    square_depth3 = forest_density(pts, region_box(c(0, 0), c(1, 1)), max_depth = 3, seed = 5L))
  for (name in names(fits)) {
    fit <- fits[[name]]
    expect_identical(class(fit), "cobaltWren_density", label = name)
    expect_identical(fit$settings$n_trees, 30L, label = name)
    expect_null(fit$mixture)
    expect_identical(predict(fit, ev), recorded[[name]], label = name)
  }
  # A given depth ignores the search's settings.
  again <- forest_density(pts[contains(disk, pts), ], disk, max_depth = 4, seed = 3L,
                          mixture = TRUE, score = "lsq")
  expect_identical(predict(again, ev), recorded$disk_depth4)
})

test_that("mixture weights sum to 1 and never lower the best single depth's held-out likelihood", {
  local_unbounded_search()
  uniform <- 2
  set.seed(5)
  good <- stats::rexp(200, 0.5)
  cases <- list(
    one_best = cbind(good, good / 3, good * stats::runif(200)),
    with_zeros = cbind(ifelse(seq_len(200) %% 7 == 0, 0, good * 2), good),
    all_zero = cbind(numeric(200), numeric(200)),
    single = cbind(good))
  for (name in names(cases)) {
    forests <- cases[[name]]
    fit <- cobaltWren:::fit_mixture(forests, uniform)
    expect_equal(sum(fit$weights), 1, tolerance = 1e-12, label = name)
    expect_true(all(fit$weights >= 0), label = name)
    best_single <- max(colSums(log(forests)))
    mixed <- cobaltWren:::mixture_loglik(cbind(forests, uniform), fit$weights)
    expect_gte(mixed, best_single)
  }
  # On a selection: the kept weights, on the folds they were fitted on.
  fit <- small_mixture()
  m <- fit$mixture
  expect_s3_class(fit, c("cobaltWren_mixture", "cobaltWren_density"), exact = TRUE)
  expect_equal(sum(m$weights) + m$uniform_weight, 1, tolerance = 1e-12)
  inside <- contains(fit$region, fit$x)
  columns <- match(m$depths, fit$selection$curve$depth)
  heldout <- cbind(fit$selection$densities[inside, columns, drop = FALSE], 1 / m$region_volume)
  mixed <- cobaltWren:::mixture_loglik(heldout, c(m$weights, m$uniform_weight))
  single <- max(colSums(log(fit$selection$densities[inside, , drop = FALSE])))
  expect_gte(mixed, single)
  expect_equal(m$heldout_loglik, mixed / sum(inside))
  expect_true(all(m$weights >= cobaltWren:::mixture_min_weight))
})

test_that("the mixture's weights reach the likelihood's maximum where EM would crawl", {
  # Forests of nearby depths are nearly collinear columns; at the maximum
  # over the simplex the gradient sum_i c_ij / mix_i - n is 0 on every
  # positive weight and at most 0 on the others (the uniform here, and the
  # useless third column).
  set.seed(11)
  n <- 400
  base <- stats::rexp(n)
  forests <- cbind(base, base * stats::runif(n, 0.9, 1.1), stats::runif(n, 0, 0.05),
                   base * stats::rlnorm(n, 0, 0.5))
  components <- cbind(forests, 0.2)
  starts <- list(equal = rep(1 / 5, 5), one_column = c(0, 0, 0, 0.99, 0.01))
  for (name in names(starts)) {
    w <- mixture_weights(components, starts[[name]])
    mix <- drop(components %*% w)
    gradient <- colSums(components / mix) - n
    expect_equal(sum(w), 1, tolerance = 1e-12, label = name)
    expect_true(all(w >= 0), label = name)
    expect_true(all(abs(gradient[w > 1e-9]) < 1e-6 * n), label = name)
    expect_true(all(gradient[w <= 1e-9] < 1e-6 * n), label = name)
    # A column that starts at 0 grows when the maximum wants it.
    expect_gt(w[1] + w[2], 0.3, label = name)
  }
})

test_that("spd_solve() solves symmetric positive definite systems and refuses others", {
  a <- matrix(c(4, 1, 0.5, 1, 3, 0.2, 0.5, 0.2, 2), 3)
  g <- c(1, -2, 0.5)
  expect_equal(spd_solve(a, g), solve(a, g), tolerance = 1e-12)
  expect_equal(spd_solve(diag(2), c(3, 4)), c(3, 4))
  # Singular but positive semi-definite: a small ridge makes it solvable.
  singular <- matrix(1, 2, 2)
  d <- spd_solve(singular, c(1, 1))
  expect_true(all(is.finite(d)))
  expect_equal(drop(singular %*% d), c(1, 1), tolerance = 1e-6)
  expect_null(spd_solve(-diag(2), c(1, 1)))
})

test_that("the mixture's log-likelihoods sum in the fixed pairwise order", {
  # log(first) is 5, -t, -5, -t with t = 1.1e-16 below half an ulp of 5:
  # pairwise it sums to 0, as log(second) does, and the tie goes to the
  # first column; left to right, in doubles or in long double, the first
  # column's -2t would lose it to the second.
  first <- c(exp(5), 1 - 2^-53, exp(-5), 1 - 2^-53)
  second <- c(exp(5), 1, exp(-5), 1)
  expect_false(sum(log(first)) == 0)
  fit <- fit_mixture(cbind(first, second), 0.5)
  expect_identical(fit$best, 1L)
  expect_identical(fit$best_loglik, 0)
  expect_identical(mixture_loglik(cbind(first, second, 0.5), c(1, 0, 0)), 0)
})

test_that("a mixture is its weighted plain forests plus the uniform, in every method", {
  local_unbounded_search()
  fit <- small_mixture()
  m <- fit$mixture
  ev <- rbind(clustered_points(40, 2), c(0.5, 0.02), c(0.98, 0.98))
  components <- cobaltWren:::mixture_components(fit)
  expect_true(all(vapply(components, function(one) identical(class(one), "cobaltWren_density"),
                         logical(1))))
  inside <- contains(fit$region, ev)
  expected <- numeric(nrow(ev))
  for (k in seq_along(components)) {
    expected <- expected + m$weights[k] * predict(components[[k]], ev, mask = FALSE)
  }
  expected <- ifelse(inside, expected + m$uniform_weight / m$region_volume, 0)
  expect_identical(predict(fit, ev), expected)
  expect_identical(predict(fit, ev, log = TRUE), log(expected))
  # The grids and print.
  cells <- as.data.frame(fit, grid = 8)
  expect_identical(cells$density[cells$inside],
                   predict(fit, as.matrix(cells[cells$inside, c("x", "y")])))
  out <- format(fit)
  expect_match(out, "^  mixture: depth [0-9]+ \\(weight", all = FALSE)
  expect_match(out, "uniform on the region \\(weight", all = FALSE)
  expect_match(format(summary(fit)), "^Mixture of [0-9]+ forests? and the uniform density",
               all = FALSE)
  # Held-out densities: each fold's mixture grown without it, as a plain
  # forest's are.
  fold <- cobaltWren:::location_folds(cobaltWren:::point_locations(fit$x), 5L, fit$seed)
  out_of_fold <- fold == 2L
  shifted <- fit
  shifted$x <- fit$x[!out_of_fold, ]
  expect_identical(fitted(fit)[out_of_fold], predict(shifted, fit$x[out_of_fold, ]))
  ll <- logLik(fit)
  expect_identical(attr(ll, "df"), length(m$depths) + 1L)
  expect_true(is.finite(ll))
  # A mixture that is not one is refused like any broken fit.
  broken <- fit
  broken$mixture$weights <- broken$mixture$weights * 2
  expect_error(predict(broken), "must hold whole `depths`", class = "cobaltWren_bad_argument")
  plain <- small_mixture(mixture = FALSE)
  expect_identical(class(plain), "cobaltWren_density")
  expect_identical(plain$settings$max_depth, plain$selection$depth)
})

test_that("mixtures integrate to 1 over the region within their mass error", {
  triangle <- region_polygon(c(0, 1, 0.2), c(0, 0.1, 1))
  near <- clustered_points(300, 3) * 0.9
  fits <- list(disk = small_mixture(),
               triangle = forest_density(near[contains(triangle, near), ], triangle,
                                         n_trees = 12, seed = 2L))
  for (name in names(fits)) {
    fit <- fits[[name]]
    if (name == "triangle") expect_s3_class(fit, "cobaltWren_mixture")
    p <- probability(fit, n = 4096, replicates = 8)
    # The leaves' volumes are Monte Carlo estimates: their error is the mass
    # error, a few percent at 10 points per leaf.
    expect_lt(abs(p$estimate - 1), 0.04 + 3 * p$std_error)
  }
})

test_that("held-out zeros: the search scores them, the mixture has none", {
  # Few points, deep trees: many held-out points fall in leaves without a
  # training point in any tree.
  pts <- clustered_points(60, 7)
  sel <- select_depth(pts, disk_centre(), n_trees = 4, n_mc = 10, depths = c(2, 12), seed = 3L)
  expect_gt(sel$curve$zeros[2], 0)
  expect_true(all(is.finite(sel$curve$loglik)))
  expect_identical(sel$curve$zeros[2], mean(sel$densities[, 2] == 0))
  deep <- forest_density(pts, disk_centre(), n_trees = 4, n_mc = 10, max_depth = 12, seed = 3L)
  expect_true(any(fitted(deep) == 0))
  expect_warning(ll <- logLik(deep), class = "cobaltWren_zero_heldout")
  expect_identical(as.numeric(ll), -Inf)
  # Mixed from the deep depth alone (as a search that ends deep would be),
  # the uniform takes a share and no point of the region has density 0.
  deep_only <- sel
  keep <- 2L
  deep_only$curve <- sel$curve[keep, ]
  deep_only$densities <- sel$densities[, keep, drop = FALSE]
  m <- cobaltWren:::mixture_from_selection(deep_only, 4L, contains(disk_centre(), pts))
  expect_identical(m$depths, 12L)
  expect_gt(m$uniform_weight, 0)
  expect_true(is.finite(m$heldout_loglik))
  fit <- forest_density(pts, disk_centre(), n_trees = 4, n_mc = 10, max_depth = 12, seed = 3L)
  fit$mixture <- m
  class(fit) <- c("cobaltWren_mixture", class(fit))
  expect_true(all(fitted(fit) > 0))
  expect_true(is.finite(logLik(fit)))
  grid <- as.data.frame(fit, grid = 16)
  expect_true(all(grid$density[grid$inside] > 0))
})

test_that("near-uniform data give the uniform density alone, a mass bonus is no gain", {
  disk <- disk_centre()
  set.seed(2)
  pts <- matrix(stats::runif(1600), ncol = 2)
  pts <- pts[contains(disk, pts), ][1:400, ]
  fit <- forest_density(pts, disk, n_trees = 12, n_mc = 10, seed = 1L, warp = "none")
  m <- fit$mixture
  expect_s3_class(fit, "cobaltWren_mixture")
  expect_length(m$depths, 0L)
  expect_identical(m$uniform_weight, 1)
  ev <- rbind(pts[1:5, ], c(0.02, 0.02))
  expect_identical(predict(fit, ev), c(rep(1 / m$region_volume, 5), 0))
  expect_match(format(fit), "uniform on the region \\(weight 1\\), no forest", all = FALSE)
  # The uniform's volume is that of many Monte Carlo points.
  expect_lt(abs(m$region_volume / (pi / 4) - 1), 2e-3)
  # The test itself on a made-up selection of two folds: forests whose
  # densities are the uniform's times 1.02 (volumes that came out small)
  # gain nothing once divided by their mean over the region; forests that
  # follow the points (twice the uniform on one half of them, and so less
  # elsewhere) do.
  fold <- rep(1:2, 100)
  u <- 2
  flat <- cbind(rep(1.02 * u, 200))
  bumpy <- cbind(ifelse(seq_len(200) %% 2 == 0 | seq_len(200) <= 150, 1.6 * u, 0.2 * u))
  cases <- list(flat = list(forests = flat, means = matrix(1.02 * u, 2, 1), beats = FALSE),
                bumpy = list(forests = bumpy, means = matrix(u, 2, 1), beats = TRUE))
  for (name in names(cases)) {
    case <- cases[[name]]
    selection <- list(fold_means = case$means, region_volume = 1 / u, fold = fold)
    pointwise <- cobaltWren:::mixture_pointwise(case$forests, 1, 0, u)
    expect_identical(pointwise, log(case$forests[, 1]), label = name)
    expect_identical(cobaltWren:::forests_beat_uniform(selection, rep(TRUE, 200), 1L, 1, 0,
                                                        pointwise),
                     case$beats, label = name)
  }
})

test_that("a candidate wins by a likelihood gain beyond its noise, or level, by least squares", {
  set.seed(3)
  noise <- stats::rnorm(400, sd = 0.5)
  cases <- list(
    clear_gain = list(d = 0.2 + noise, squares = c(2, 1), better = TRUE),
    clear_loss = list(d = -0.2 + noise, squares = c(1, 2), better = FALSE),
    level_fewer_squares = list(d = noise - cobaltWren:::fixed_mean(noise), squares = c(1, 2),
                               better = TRUE),
    level_more_squares = list(d = noise - cobaltWren:::fixed_mean(noise), squares = c(2, 1),
                              better = FALSE),
    infinite_gain = list(d = c(Inf, noise), squares = c(2, 1), better = TRUE),
    infinite_loss = list(d = c(-Inf, 1 + noise), squares = c(1, 2), better = FALSE))
  for (name in names(cases)) {
    case <- cases[[name]]
    best <- list(criterion = numeric(length(case$d)), squares = case$squares[2])
    one <- list(criterion = case$d, squares = case$squares[1])
    expect_identical(cobaltWren:::better_candidate(one, best), case$better, label = name)
  }
})

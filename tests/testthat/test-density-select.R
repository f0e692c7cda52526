# select_depth() and forest_density(max_depth = "cv"): the least-squares
# score as documented, reproducibility, repeated locations, the search's
# stop, print and plot.

small_selection <- function(x, ...) {
  select_depth(x, unit_square_region(), n_trees = 4, n_mc = 10, seed = 2L, n_integral = 3000,
               ...)
}

test_that("the score is the documented least-squares cross-validation", {
  pts <- bumpy_points(200, 1)
  sq <- unit_square_region()
  for (n_trees in c(4, 30)) {
    sel <- select_depth(pts, sq, n_trees = n_trees, n_mc = 10, seed = 2L, n_integral = 3000,
                        depths = c(1, 4), folds = 3, score = "lsq")
    expect_s3_class(sel, "cobaltWren_depth_selection")
    expect_identical(sel$curve$depth, c(1L, 4L))
    m <- if (n_trees == 4) 2L else 5L
    expect_identical(sel$group_trees, m)
    # By hand: the folds, the integral's uniform points and the groups' seeds,
    # from set.seed(seed).
    set.seed(2L)
    fold <- sample(rep_len(1:3, 200))
    u <- matrix(runif(3000 * 2), ncol = 2)
    seeds <- sample.int(.Machine$integer.max, 2L)
    expect_identical(sel$group_seeds, seeds)
    for (i in 1:2) {
      depth <- sel$curve$depth[i]
      integral <- 0
      heldout <- 0
      for (k in 1:3) {
        group <- lapply(seeds, function(s) {
          forest_density(pts[fold != k, ], sq, n_trees = m, max_depth = depth, n_mc = 10, seed = s)
        })
        a <- predict(group[[1]], rbind(pts[fold == k, ], u))
        b <- predict(group[[2]], rbind(pts[fold == k, ], u))
        held <- seq_len(sum(fold == k))
        heldout <- heldout + fixed_sum((a[held] + b[held]) / 2)
        a <- a[-held]
        b <- b[-held]
        cross <- 1 * fixed_sum(a * b) / 3000
        same <- 1 * (fixed_sum(a^2) + fixed_sum(b^2)) / (2 * 3000)
        integral <- integral + (sum(fold == k) / 200) * (cross + (same - cross) * m / n_trees)
      }
      expect_identical(sel$curve$integral[i], integral)
      expect_identical(sel$curve$heldout[i], heldout / 200)
      expect_identical(sel$curve$score[i], integral - 2 * heldout / 200)
    }
    expect_identical(sel$depth, cobaltWren:::chosen_depth(sel$curve, sel$fold_scores))
  }
  # The folds are those of fitted().
  set.seed(2L)
  expect_identical(cobaltWren:::location_folds(seq_len(200), 3L, 2L), sample(rep_len(1:3, 200)))
})

test_that("the choice goes one level deeper when the noise cannot tell the two apart", {
  # Fold scores of depths 3, 4, 5 (rows) over 4 folds; depth 4 is the lowest.
  folds <- rbind(c(-1, -1.2, -0.8, -1), c(-2, -2.2, -1.8, -2), c(-1.9, -2.3, -1.6, -2))
  curve_of <- function(fs, depths = 3:5) data.frame(depth = depths, score = rowMeans(fs))
  cases <- list(
    list(fs = folds, chosen = 5L),                       # within one standard error
    list(fs = rbind(folds[1:2, ], folds[3, ] + 0.3), chosen = 4L),  # clearly worse
    list(fs = folds[1:2, ], depths = 3:4, chosen = 4L),  # the best is the deepest
    list(fs = folds, depths = c(3L, 4L, 6L), chosen = 4L))  # no depth one deeper
  for (case in cases) {
    curve <- curve_of(case$fs, if (is.null(case$depths)) 3:5 else case$depths)
    expect_identical(cobaltWren:::chosen_depth(curve, case$fs), case$chosen)
  }
})

test_that("a selection is reproducible bit for bit and leaves R's generator alone", {
  local_unbounded_search()
  pts <- bumpy_points(300, 4)
  set.seed(3)
  before <- .Random.seed
  a <- expect_silent(small_selection(pts))
  expect_identical(.Random.seed, before)
  expect_identical(small_selection(pts), a)
  # The search: depths from 0 up, ending two depths past the best (but not
  # before depth floor(log2(300) / 2) = 4), with no fixed last depth.
  depths <- a$curve$depth
  expect_identical(depths, seq.int(0L, length(depths) - 1L))
  best <- which.min(a$curve$score)
  expect_identical(length(depths), max(best + 2L, 5L))
  expect_true(a$depth > 0L && a$depth < max(depths))
  expect_null(a$bound)
  # Least squares searches alike.
  lsq <- small_selection(pts, score = "lsq")
  best <- which.min(lsq$curve$score)
  expect_identical(lsq$curve$depth, seq.int(0L, max(best + 2L, 5L) - 1L))
})

test_that("repeated locations do not drive the choice to the deepest candidate", {
  local_unbounded_search()
  pts <- bumpy_points(300, 6)
  once <- small_selection(pts, depths = 0:9)
  # Every point held three times: the copies of a held-out point are held
  # out with it, so the curve is that of the distinct points.
  thrice <- small_selection(pts[rep(1:300, 3), ], depths = 0:9)
  expect_identical(thrice$n_locations, 300L)
  expect_identical(thrice$depth, once$depth)
  expect_equal(thrice$curve, once$curve, tolerance = 1e-12)
  expect_lt(thrice$depth, 9L)
  # Half the points on 10 sites: still a depth of the distinct locations.
  tied <- rbind(pts, pts[rep(1:10, 30), ])
  expect_lt(small_selection(tied, depths = 0:9)$depth, 9L)
})

test_that("the search stops at the first depth the memory guard refuses", {
  pts <- bumpy_points(300, 10)
  sq <- unit_square_region()
  # The guard's estimate at depth 3, the fourth depth scored: the fit's
  # forest and the selection's own calls and vectors.
  draws <- cobaltWren:::selection_draws(cobaltWren:::point_locations(pts), 5L, 2000L, sq, 4L, 2L)
  sizes <- cobaltWren:::selection_sizes(pts, draws, contains(sq, pts), 5L)
  needed <- max(cobaltWren:::forest_memory_bytes(4, 3, 2, 10, 300, 300 + sizes$n_integral_inside,
                                                 "compiled"),
                cobaltWren:::selection_memory_bytes(sizes, 3L, 10L, "compiled", 4L, sq))
  old <- options(cobaltWren.max_forest_bytes = needed - 1)
  on.exit(options(old))
  expect_warning(sel <- select_depth(pts, sq, n_trees = 4, n_mc = 10, seed = 2L,
                                     n_integral = 2000, score = "lsq"),
                        "stopped before depth 3: its forest is above the memory limit",
                        class = "cobaltWren_search_bounded")
  expect_identical(sel$curve$depth, 0:2)
  expect_identical(sel$bound$kind, "memory")
  expect_match(format(sel), "search stopped before depth 3", all = FALSE)
  expect_identical(nrow(sel$fold_scores), 3L)
  # Listed depths are the user's: a refused one is an error.
  expect_error(select_depth(pts, sq, n_trees = 4, n_mc = 10, seed = 2L, depths = 0:3),
               class = "cobaltWren_forest_too_large")
})

test_that("forest_density(max_depth = \"cv\") fits at the selected depth and keeps the selection", {
  local_unbounded_search()
  pts <- bumpy_points(250, 7)
  sq <- unit_square_region()
  fit <- forest_density(pts, sq, n_trees = 4, n_mc = 10, max_depth = "cv", seed = 5L,
                        mixture = FALSE, warp = "none")
  sel <- select_depth(pts, sq, n_trees = 4, n_mc = 10, seed = 5L)
  expect_identical(fit$selection, sel)
  expect_identical(fit$settings$max_depth, sel$depth)
  pinned <- forest_density(pts, sq, n_trees = 4, n_mc = 10, max_depth = sel$depth, seed = 5L)
  expect_identical(predict(fit), predict(pinned))
  expect_identical(attr(logLik(fit), "df"), 1L)
  expect_match(format(fit), "chosen by 5-fold cross-validation over depths 0 to", all = FALSE)
  rule <- forest_density(pts, sq, n_trees = 4, n_mc = 10, max_depth = "rule", seed = 5L)
  expect_identical(rule$settings$max_depth, cobaltWren:::default_max_depth(250))
  expect_null(rule$selection)
  # A fit whose seed was drawn selects with that seed.
  set.seed(21)
  drawn <- forest_density(pts, sq, n_trees = 4, n_mc = 10, max_depth = "cv", mixture = FALSE)
  expect_identical(drawn$selection$seed, drawn$seed)
})

test_that("the default depth is cross-validated for compiled regions with enough locations", {
  local_unbounded_search()
  pts <- bumpy_points(250, 7)
  sq <- unit_square_region()
  by_r <- region_function(function(p) all(p >= 0 & p <= 1), c(0, 0), c(1, 1))
  cases <- list(
    list(x = pts, region = sq, cv = TRUE),
    list(x = pts, region = by_r, cv = FALSE),
    list(x = pts[rep(1:19, 10), ], region = sq, cv = FALSE),
    list(x = pts[1:19, ], region = sq, cv = FALSE))
  for (case in cases) {
    fit <- forest_density(case$x, case$region, n_trees = 4, n_mc = 10, seed = 5L)
    wanted <- if (case$cv) "cv" else "rule"
    same <- forest_density(case$x, case$region, n_trees = 4, n_mc = 10, max_depth = wanted,
                           seed = 5L)
    expect_identical(fit$selection, same$selection)
    expect_identical(fit$settings, same$settings)
    expect_identical(is.null(fit$selection), !case$cv)
  }
})

test_that("print() shows the curve and plot() draws it", {
  sel <- small_selection(bumpy_points(120, 8), depths = 0:3, score = "lsq")
  out <- capture.output(print(sel))
  expect_match(out[1], "^<cobaltWren depth selection> depth [0-3] by 5-fold least-squares cross-validation$")
  expect_match(out[2], "120 points at 120 distinct locations; 4 trees, 10 Monte Carlo points per leaf")
  expect_match(out[3], "3000 uniform points of the box; two groups of 2 trees per fold")
  expect_length(out, 4L + 4L)
  expect_identical(sum(grepl("\\*\\s*$", out)), 1L)
  expect_identical(with_null_device(plot(sel, main = "depth")), sel)
})

test_that("bad settings of a selection are refused, unused arguments named", {
  pts <- bumpy_points(60, 9)
  sq <- unit_square_region()
  cases <- list(
    list(args = list(folds = 1), msg = "`folds` must be one whole number between 2 and"),
    list(args = list(folds = 61), msg = "`folds` must be one whole number between 2 and 60"),
    list(args = list(depths = c(1, NA)), msg = "`depths` must be whole numbers between 0 and 62"),
    list(args = list(depths = -1), msg = "`depths` must be whole numbers between 0 and 62"),
    list(args = list(n_integral = 0), msg = "`n_integral` must be one whole number between 1"),
    list(args = list(n_trees = 0), msg = "`n_trees` must be one whole number between 1"),
    list(args = list(depths = 30), msg = "needs about")
  )
  for (case in cases) {
    args <- c(list(x = pts, region = sq, seed = 1L), case$args)
    expect_error(do.call(select_depth, args), case$msg, class = "cobaltWren_bad_argument",
                 label = names(case$args))
  }
  expect_warning(select_depth(pts, sq, n_trees = 2, n_mc = 5, depths = 0:1, seed = 1L, fodls = 3),
                 "did you mean `folds`", class = "cobaltWren_unused_arguments")
})

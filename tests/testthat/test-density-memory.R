# The memory a call of the estimator needs, estimated before anything is
# grown, and the limit above which forest_density() refuses it.

with_limit <- function(value, code) {
  old <- options(cobaltWren.max_forest_bytes = value)
  on.exit(options(old))
  code
}

test_that("the estimate adds up what a call holds at once", {
  # 4 trees of depth 6 in 2 dimensions, 60 training and evaluation rows:
  # four indexes (63 split values, 63 one-byte dimensions and 64 terms, each
  # array in its own heap block), then the larger of the growth (one tree of
  # 127 nodes and 64 cells of 72 bytes with two corners of 32, a pointer and
  # a count; the 60 rows inside the box, 16 + 4 bytes each) and the
  # evaluation (the 60 densities, one block of rows of 16 + 4 + 8 bytes).
  index <- 512 + 80 + 528
  growth <- 127 * 48 + 64 * (72 + 2 * 32 + 8 + 4) + 60 * 20
  evaluation <- 60 * 8 + 60 * 28
  base <- 4 * index + max(growth, evaluation)
  bytes <- function(...) cobaltWren:::forest_memory_bytes(...)
  expect_identical(bytes(4, 6, 2, 50, 60, 60, "compiled"), base)
  # An R function: what R allocates for its 4 x 64 x 50 calls. A vectorised
  # one is called with batches of the tree's 3200 points (4 calls), each with
  # its matrix, its verdicts and 12 vectors of its rows, and a copy of a
  # partial batch besides; a per-point one makes about 500 bytes per call.
  expect_identical(bytes(4, 6, 2, 50, 60, 60, "vectorised"),
                   base + 4 * 3200 * (16 + 8 + 12 * 8) + 2 * 3200 * 16)
  expect_identical(bytes(4, 6, 2, 50, 60, 60, "pointwise"), base + 500 * 12800)
  # A batch holds at most 1 MiB of coordinates and R collects its garbage
  # before 64 MiB, whatever n_mc; a compiled predicate adds nothing per point.
  expect_identical(bytes(4, 6, 2, 5e7, 60, 60, "vectorised") - base, 2 * 2^20 + 2^26)
  expect_identical(bytes(4, 6, 2, 5e7, 60, 60, "pointwise") - base, 2^26)
  expect_identical(bytes(4, 6, 2, 5e7, 60, 60, "compiled"), base)
  # Rows and trees add what they hold; a box wider than 256 dimensions takes
  # four bytes per split dimension.
  expect_identical(bytes(4, 6, 2, 50, 1060, 60) - base, 1000 * 20)
  # (5060 densities: now the evaluation is the larger phase)
  expect_identical(bytes(4, 6, 2, 50, 60, 5060) - base, 5060 * (8 + 28) - growth)
  expect_identical(bytes(5, 6, 2, 50, 60, 60) - base, index)
  expect_identical(bytes(1, 6, 300, 1, 0, 0) - bytes(1, 6, 256, 1, 0, 0),
                   (272 - 80) + 64 * 2 * (2416 - 2064))
})

test_that("forest_density() refuses a call above the limit with the size it needs", {
  pts <- square_points()
  in_square_rows <- function(m) m[, 1] >= 0 & m[, 1] <= 1 & m[, 2] >= 0 & m[, 2] <= 1
  vectorised_square <- region_function(in_square_rows, c(0, 0), c(1, 1), vectorised = TRUE)
  cases <- list(
    list(region = vectorised_square, kind = "vectorised", n_trees = 4, max_depth = 6,
         n_mc = 50),
    list(region = vectorised_square, kind = "vectorised", n_trees = 2, max_depth = 3,
         n_mc = 5e7),
    list(region = unit_square_region(), kind = "compiled", n_trees = 4, max_depth = 6,
         n_mc = 50),
    list(region = region_function(function(p) TRUE, c(0, 0), c(1, 1)), kind = "pointwise",
         n_trees = 30, max_depth = 8, n_mc = 20)
  )
  for (case in cases) {
    needed <- cobaltWren:::forest_memory_bytes(case$n_trees, case$max_depth, 2, case$n_mc,
                                               nrow(pts), nrow(pts), case$kind)
    fit <- function() {
      forest_density(pts, case$region, n_trees = case$n_trees, max_depth = case$max_depth,
                     n_mc = case$n_mc, seed = 1L)
    }
    err <- with_limit(needed - 1, catch_condition(fit()))
    expect_s3_class(err, "cobaltWren_forest_too_large")
    expect_identical(conditionMessage(err), sprintf(paste0(
      "A forest of %d trees of depth %d in 2 dimensions with %d Monte Carlo points per leaf ",
      "needs about %s (%.0f bytes) for its trees, their indexes and its working copies, more ",
      "than the limit of %s (%.0f bytes).\nLower `max_depth` or `n_trees`, or raise the limit ",
      "with options(cobaltWren.max_forest_bytes = <bytes>)."),
      case$n_trees, case$max_depth, as.integer(case$n_mc), cobaltWren:::format_bytes(needed),
      needed, cobaltWren:::format_bytes(needed - 1), needed - 1), label = case$kind)
    expect_s3_class(with_limit(needed, fit()), "cobaltWren_density")
  }
})

test_that("the limit option must be one positive number of bytes", {
  err <- with_limit("lots", catch_condition(forest_density(square_points(),
                                                           unit_square_region(), seed = 1L)))
  expect_s3_class(err, "cobaltWren_bad_option")
  expect_identical(conditionMessage(err),
                   "Option `cobaltWren.max_forest_bytes` must be one positive number of bytes, not character lots.")
})

test_that("forest_density() refuses a forest too large for memory before growing it", {
  ball <- region_ball(c(0, 0), 1)
  x <- matrix(seq(-0.5, 0.5, length.out = 40), 20, 2)
  for (args in list(list(max_depth = 40), list(n_trees = 1e9, max_depth = 10))) {
    err <- catch_condition(do.call(forest_density, c(list(x, ball), args)))
    expect_s3_class(err, "cobaltWren_forest_too_large")
    expect_match(conditionMessage(err), "needs about [0-9.]+ [KMGTP]iB \\([0-9]+ bytes\\)")
  }
})

test_that("a selection is guarded by what its own calls and vectors take", {
  set.seed(3)
  pts <- matrix(rbeta(400 * 8, 2, 5), ncol = 8)
  box <- region_box(rep(0, 8), rep(1, 8))
  draws <- cobaltWren:::selection_draws(cobaltWren:::point_locations(pts), 5L, 2000L, box, 30L, 1L)
  sizes <- cobaltWren:::selection_sizes(pts, draws, contains(box, pts), 5L)
  expect_identical(sizes[c("n", "d", "folds", "group_trees", "n_train", "n_held")],
                   list(n = 400L, d = 8L, folds = 5L, group_trees = 5L, n_train = 320L,
                        n_held = 80L))
  at <- function(depth, scored) {
    cobaltWren:::selection_memory_bytes(sizes, depth, 1L, "compiled", scored, box)
  }
  # The selection's estimate holds the call of one group of trees on the
  # largest fold, and grows with the depth and the folds' vectors so far,
  # up to the collector's bound.
  call <- cobaltWren:::forest_memory_bytes(5, 6, 8, 1, 320, sizes$n_eval, "compiled")
  expect_gt(at(6L, 1L), call)
  expect_gt(at(7L, 1L), at(6L, 1L))
  expect_gt(at(6L, 3L), at(6L, 1L))
  bound <- cobaltWren:::selection_garbage_bytes
  expect_lt(at(6L, 1e6) - at(6L, 1e5), 1)
  expect_lt(at(6L, 1e6) - call, bound + 2^20)
  # Under a limit that the fit's forest at depth 0 passes but the
  # selection does not, the selection is refused, naming what it needs.
  fit_needs <- cobaltWren:::forest_memory_bytes(30, 0, 8, 1, 400, 400 + sizes$n_integral_inside)
  withr::local_options(cobaltWren.max_forest_bytes = (fit_needs + at(0L, 1L)) / 2)
  expect_lt(fit_needs, (fit_needs + at(0L, 1L)) / 2)
  for (expr in list(quote(forest_density(pts, box, n_trees = 30, max_depth = "cv", seed = 1L)),
                    quote(select_depth(pts, box, seed = 1L)))) {
    err <- catch_condition(eval(expr))
    expect_s3_class(err, "cobaltWren_forest_too_large")
    expect_match(conditionMessage(err), paste(
      "Choosing the depth by cross-validation needs about .* at depth 0 \\(5 folds of 400",
      "points in 8 dimensions, 2000 integral points\\), more than the limit"))
  }
})

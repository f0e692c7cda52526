# The memory a call of the estimator needs, estimated before anything is
# grown, and the limit above which forest_density() refuses it.

with_limit <- function(value, code) {
  old <- options(cobaltWren.max_forest_bytes = value)
  on.exit(options(old))
  code
}

test_that("the estimate adds up what a call holds at once", {
  # 4 trees of depth 6 in 2 dimensions, 60 training and evaluation rows:
  # four indexes (63 splits of 16 bytes, 64 terms), one tree of 127 nodes and
  # 64 cells (72 bytes, two corners of 32, a pointer and a count), the rows
  # inside the box (16 + 4 bytes each), the densities and one block of rows
  # (16 + 4 + 8 bytes each).
  tree <- 127 * 48 + 64 * (72 + 2 * 32 + 8 + 4)
  base <- 4 * (1024 + 528) + tree + 60 * 20 + 60 * 8 + 60 * 28
  expect_identical(cobaltWren:::forest_memory_bytes(4, 6, 2, 50, 60, 60, "compiled"), base)
  expect_identical(cobaltWren:::forest_memory_bytes(4, 6, 2, 50, 60, 60, "pointwise"), base)
  # a vectorised function: a batch of the tree's 64 x 50 points, a partial
  # copy of it, and six vectors of its rows for what the function allocates
  expect_identical(cobaltWren:::forest_memory_bytes(4, 6, 2, 50, 60, 60, "vectorised"),
                   base + 2 * 3200 * 16 + 6 * 3200 * 8)
  # A batch holds at most 1 MiB of coordinates, whatever n_mc; the rows and
  # the trees add what they hold, the Monte Carlo points of other kinds
  # nothing.
  bytes <- function(...) cobaltWren:::forest_memory_bytes(...)
  expect_identical(bytes(4, 6, 2, 5e7, 60, 60, "vectorised") - bytes(4, 6, 2, 5e7, 60, 60),
                   2 * 2^20 + 6 * 65536 * 8)
  expect_identical(bytes(4, 6, 2, 5e7, 60, 60, "compiled"), base)
  expect_identical(bytes(4, 6, 2, 50, 1060, 60) - base, 1000 * 20)
  expect_identical(bytes(4, 6, 2, 50, 60, 1060) - base, 1000 * (8 + 28))
  expect_identical(bytes(5, 6, 2, 50, 60, 60) - base, 1024 + 528)
})

test_that("forest_density() refuses a call above the limit with the size it needs", {
  pts <- square_points()
  cases <- list(
    list(region = unit_square_region(), kind = "vectorised", n_trees = 4, max_depth = 6,
         n_mc = 50),
    list(region = unit_square_region(), kind = "vectorised", n_trees = 2, max_depth = 3,
         n_mc = 5e7),
    list(region = region_function(function(p) TRUE, c(0, 0), c(1, 1)), kind = "pointwise",
         n_trees = 30, max_depth = 8, n_mc = 20)
  )
  for (case in cases) {
    needed <- cobaltWren:::forest_memory_bytes(case$n_trees, case$max_depth, 2, case$n_mc,
                                               nrow(pts), nrow(pts), case$kind)
    fit <- function() {
      forest_density(pts, case$region, n_trees = case$n_trees, max_depth = case$max_depth,
                     n_mc = case$n_mc)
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
                                                           unit_square_region())))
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

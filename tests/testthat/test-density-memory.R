# The memory a forest needs, estimated before anything is grown, and the
# limit above which forest_density() refuses it.

test_that("the forest memory limit follows its option and refuses a bad option value", {
  pts <- square_points()
  sq <- unit_square_region()
  needed <- cobaltWren:::forest_memory_bytes(4L, 6L, 2L)
  # 4 trees of depth 6: 127 nodes of 64 bytes, 64 leaf cells of 80 + 2 * 32
  # bytes, and the flat copy (63 splits of 16 bytes, 64 doubles) in two blocks.
  expect_identical(needed, 4 * (127 * 64 + 64 * 144 + 1024 + 528))
  withr_option <- function(value, code) {
    old <- options(cobaltWren.max_forest_bytes = value)
    on.exit(options(old))
    code
  }
  err <- withr_option(needed - 1, catch_condition(forest_density(pts, sq, n_trees = 4, max_depth = 6)))
  expect_s3_class(err, "cobaltWren_forest_too_large")
  expect_match(conditionMessage(err), "needs about 73.8 KiB (75584 bytes)", fixed = TRUE)
  fit <- withr_option(needed, forest_density(pts, sq, n_trees = 4, max_depth = 6))
  expect_s3_class(fit, "cobaltWren_density")
  err <- withr_option("lots", catch_condition(forest_density(pts, sq)))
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

# The wrappers of the native entries and the predicate a region hands to
# the estimator.

test_that("per-point and vectorised predicates give the same densities, bit for bit", {
  set.seed(3)
  train <- matrix(runif(60, -1, 1), ncol = 2)
  eval_points <- rbind(train[1:10, ], c(0.99, 0.99), c(5, 5))
  regions <- list(region_ball(c(0, 0), 1),
                  region_polygon(c(-1, 1, 0), c(-1, -1, 1)),
                  region_ball(c(0, 0), 1) &
                    region_complement(region_box(c(0, 0), c(1, 1)), c(-1, -1), c(1, 1)))
  for (region in regions) {
    native <- cobaltWren:::region_native_predicate(region)
    expect_s3_class(native, "cobaltWren_vectorised")
    densities <- lapply(list(native, region$contains), function(predicate) {
      rfde(train, eval_points, predicate, 3L, 2L, c(-1, -1), c(1, 1), 25L, 7L, TRUE)
    })
    expect_identical(densities[[1]], densities[[2]], info = region$label)
    expect_gt(sum(densities[[1]]), 0)
  }
})

test_that("the native predicate is the per-point function when there is no vectorised one", {
  region <- region_function(function(p) TRUE, c(0, 0), c(1, 1))
  expect_identical(cobaltWren:::region_native_predicate(region), region$contains)
  f <- function(p) TRUE
  expect_identical(cobaltWren:::region_native_predicate(f), f)
})

test_that("only the three wrappers and the door to compiled regions' units call compiled code", {
  ns <- asNamespace("cobaltWren")
  functions <- Filter(is.function, mget(ls(ns, all.names = TRUE), envir = ns))
  callers <- names(Filter(function(f) ".Call" %in% all.names(body(f)), functions))
  expect_setequal(callers, c("forest_native", "walk_native", "shape_rows_native", "call_unit"))
})

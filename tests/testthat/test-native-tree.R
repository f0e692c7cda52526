# The two queries on a grown tree, findContainingCell and
# drop_samples_down_tree, on small trees built by hand (see
# cpp/tree_fixture.cpp for how a tree is described), and the cell's volumes.

unit_square <- list(lower = c(0, 0), upper = c(1, 1))

# One split on the second coordinate at 0.5: leaf 1 takes y <= 0.5.
tree_one_split <- function(fx) {
  fx$hand_tree(c(1L, -1L, -1L), c(0.5, 0, 0), unit_square$lower, unit_square$upper)
}

# Depth 2 over the unit square: x at 0.5, then y at 0.25 on the left and at
# 0.75 on the right. Leaves 1 to 4 from left to right.
tree_two_levels <- function(fx) {
  fx$hand_tree(c(0L, 1L, -1L, -1L, 1L, -1L, -1L), c(0.5, 0.25, 0, 0, 0.75, 0, 0),
               unit_square$lower, unit_square$upper)
}

rows <- function(...) matrix(c(...), ncol = 2, byrow = TRUE)

test_that("a single-leaf tree takes every point and counts every row inside the box", {
  fx <- cpp_fixture("tree_fixture.cpp")
  tree <- fx$hand_tree(-1L, 0, unit_square$lower, unit_square$upper)
  for (point in list(c(0.5, 0.5), c(7, -3), c(NaN, NA), c(Inf, -Inf))) {
    expect_identical(fx$tree_leaf_of(tree, point), 1L)
  }
  samples <- rows(0.5, 0.5, 0, 1, 2, 0.5, 0.3, 0.3)
  expect_identical(fx$tree_drop(tree, samples, unit_square$lower, unit_square$upper), 3L)
})

test_that("a coordinate at most the threshold goes left, anything else right", {
  fx <- cpp_fixture("tree_fixture.cpp")
  tree <- tree_one_split(fx)
  cases <- data.frame(
    y = c(0.5, 0.5 - 2^-54, 0.5 + 2^-53, 0.1, 0.9, -Inf, Inf, NaN, NA, 7),
    leaf = c(1L, 1L, 2L, 1L, 2L, 1L, 2L, 2L, 2L, 2L)
  )
  for (k in seq_len(nrow(cases))) {
    # The other coordinate is never read.
    for (x in c(0.25, NaN)) {
      expect_identical(fx$tree_leaf_of(tree, c(x, cases$y[k])), cases$leaf[k],
                       label = sprintf("leaf of (%g, %.17g)", x, cases$y[k]))
    }
  }
})

test_that("rows are counted into their leaves, box faces and NaN included", {
  fx <- cpp_fixture("tree_fixture.cpp")
  cases <- data.frame(
    x = c(0, 1, 0.5, 0.5, 1, NaN, 0.2, NA, -0.1, 1.1, 0.5, 0.5, -Inf, 0.3, 2, NaN),
    y = c(0, 1, 0.25, 1, 0.75, 0.1, NaN, NA, 0.5, 0.5, -1e-300, 1 + 2^-52, 0.5, Inf, NaN, 5),
    # 0: outside the box in one dimension, not counted
    leaf = c(1L, 4L, 1L, 2L, 3L, 3L, 2L, 4L, 0L, 0L, 0L, 0L, 0L, 0L, 0L, 0L)
  )
  samples <- cbind(cases$x, cases$y)
  tree <- tree_two_levels(fx)
  counted <- cases$leaf > 0
  want <- tabulate(cases$leaf[counted], nbins = 4)
  expect_identical(fx$tree_drop(tree, samples, unit_square$lower, unit_square$upper), want)
  expect_identical(fx$tree_leaves_of_rows(tree, samples[counted, ]), cases$leaf[counted])

  # Counts accumulate: a second pass doubles them, an empty matrix adds nothing.
  expect_identical(fx$tree_drop(tree, samples, unit_square$lower, unit_square$upper), 2L * want)
  expect_identical(fx$tree_drop(tree, samples[0, , drop = FALSE], unit_square$lower,
                                unit_square$upper), 2L * want)

  # Only the first ncol(samples) entries of the corners are read.
  fresh <- tree_two_levels(fx)
  expect_identical(fx$tree_drop(fresh, samples, c(0, 0, 5), c(1, 1, -5)), want)
})

test_that("counting agrees with findContainingCell on the rows inside the box", {
  fx <- cpp_fixture("tree_fixture.cpp")
  set.seed(31)
  samples <- matrix(stats::runif(1200, -0.2, 1.2), ncol = 2)
  # A third of the rows on a grid that hits the thresholds and the faces.
  grid <- seq_len(200)
  samples[grid, ] <- round(samples[grid, ] * 4) / 4
  inside <- samples[, 1] >= 0 & samples[, 1] <= 1 & samples[, 2] >= 0 & samples[, 2] <= 1
  tree <- tree_two_levels(fx)
  want <- tabulate(fx$tree_leaves_of_rows(tree, samples[inside, ]), nbins = 4)
  expect_identical(fx$tree_drop(tree, samples, unit_square$lower, unit_square$upper), want)
  expect_identical(sum(want), sum(inside))
})

test_that("a point shorter than a split dimension warns, reads NA and goes right", {
  fx <- cpp_fixture("tree_fixture.cpp")
  box3 <- list(lower = c(0, 0, 0), upper = c(1, 1, 1))
  # x at 0.5; left of it, the third coordinate at 0.5. Leaves 1, 2 | 3.
  tree <- fx$hand_tree(c(0L, 2L, -1L, -1L, -1L), c(0.5, 0.5, 0, 0, 0),
                       box3$lower, box3$upper)
  cases <- list(
    list(point = c(0.2, 0.1), leaf = 2L, warnings = "subscript out of bounds (index 2 >= vector size 2)"),
    list(point = 0.2, leaf = 2L, warnings = "subscript out of bounds (index 2 >= vector size 1)"),
    list(point = numeric(0), leaf = 3L, warnings = "subscript out of bounds (index 0 >= vector size 0)"),
    list(point = c(0.7, 0.1), leaf = 3L, warnings = character(0)),
    list(point = c(0.2, 0.1, 0.4), leaf = 1L, warnings = character(0))
  )
  for (case in cases) {
    warnings <- character(0)
    leaf <- withCallingHandlers(fx$tree_leaf_of(tree, case$point), warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
    label <- sprintf("point (%s)", paste(case$point, collapse = ", "))
    expect_identical(warnings, case$warnings, label = label)
    expect_identical(leaf, case$leaf, label = label)
  }

  # The warning goes through R's condition system: with warn = 2 it becomes
  # an error that leaves the query cleanly.
  old <- options(warn = 2)
  err <- tryCatch(fx$tree_leaf_of(tree, c(0.2, 0.1)), error = identity, finally = options(old))
  expect_s3_class(err, "error")
  expect_identical(conditionMessage(err),
                   "(converted from warning) subscript out of bounds (index 2 >= vector size 2)")
})

test_that("a new cell has its box volume as effective volume and no points", {
  fx <- cpp_fixture("tree_fixture.cpp")
  cases <- list(
    list(lower = numeric(0), upper = numeric(0)),
    list(lower = c(0, 0), upper = c(2, 3)),
    list(lower = c(-1, 0.1, 0.2, 1e-3), upper = c(-0.7, 0.8, 0.5, 0.9)),
    list(lower = c(1, 0), upper = c(0, 1)),
    list(lower = c(0, 0.5), upper = c(1, 0.5))
  )
  for (case in cases) {
    cell <- fx$rect_cell(case$lower, case$upper)
    # Widths multiplied up from 1 in dimension order, each product rounded.
    volume <- Reduce(function(p, w) p * w, case$upper - case$lower, 1)
    expect_identical(cell, list(volume = volume, effective_volume = volume, n_points = 0L))
  }
})

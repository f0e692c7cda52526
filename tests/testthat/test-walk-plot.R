# plot() of a walk in one, two and more dimensions.

test_that("plot() draws walks in 1, 2 and 3 dimensions", {
  calls <- 0
  set.seed(4)
  counted <- sample_level_set(20, function(p) { calls <<- calls + 1; sum(p^2) - 1 },
                              start = c(1, 0), step_sd = 0.05, tolerance = 0.05, progress = FALSE)
  calls <- 0
  expect_identical(with_null_device(plot(counted, grid = 7)), counted)
  expect_identical(calls, 49)  # the contour evaluates f once per lattice point
  calls <- 0
  with_null_device(plot(counted, contour = FALSE))
  expect_identical(calls, 0)
  for (start in list(1, c(1, 0, 0), c(1, 0, 0, 0))) {
    walk <- circle_walk(15, start)
    expect_identical(with_null_device(plot(walk)), walk)
  }
  empty <- sample_level_set(0, function(p) sum(p), start = c(0, 0), progress = FALSE)
  expect_identical(with_null_device(plot(empty)), empty)
})

test_that("plot() draws several chains in 1, 2 and 3 dimensions, also chains of no points", {
  for (start in list(1, c(1, 0), c(1, 0, 0))) {
    set.seed(5)
    walk <- sample_level_set(10, circle, start, step_sd = 0.05, tolerance = 0.05, chains = 3,
                             progress = FALSE)
    expect_identical(with_null_device(plot(walk, grid = 5)), walk)
  }
  # More chains than the legend lists, and a stalled walk's points so far.
  set.seed(5)
  many <- sample_level_set(3, circle, c(1, 0), step_sd = 0.05, tolerance = 0.05, chains = 10,
                           progress = FALSE)
  expect_identical(with_null_device(plot(many, contour = FALSE)), many)
  cond <- catch_condition(sample_level_set(3, function(p) if (p[1] > 0) 0 else 1,
                                           rbind(c(1, 0), c(-5, 0)), tolerance = 0.5,
                                           max_attempts = 20, progress = FALSE))
  expect_identical(with_null_device(plot(cond$points, grid = 5)), cond$points)
})

test_that("chains get a colour each and a legend; one chain keeps its colour and none", {
  expect_identical(cobaltWren:::chain_colours(1L), "#1f6fb4")
  expect_identical(cobaltWren:::chain_colours(4L), grDevices::hcl.colors(4L, "Dark 3"))
  legend_of <- function(chains, level_set) {
    shown <- NULL
    with_null_device({
      graphics::plot.new()
      shown <- cobaltWren:::chain_legend(chains, cobaltWren:::chain_colours(chains), level_set)
    })
    shown
  }
  expect_null(legend_of(1L, TRUE))
  expect_identical(legend_of(3L, TRUE), c("chain 1", "chain 2", "chain 3", "f = 0"))
  expect_identical(legend_of(10L, FALSE), c(sprintf("chain %d", 1:7), "chains 8-10"))
})

# format() and print() of a walk, with one chain and with several.

test_that("a walk prints a header and its first points, and subsets to a plain matrix", {
  pts <- circle_walk()
  lines <- capture.output(out <- print(pts, n = 2))
  expect_identical(out, pts)
  expect_identical(lines[1:2], c("<cobaltWren walk> 40 points in 2 dimensions",
                                 "  band: |f| < 0.05, step_sd 0.05, start (1, 0)"))
  expect_identical(lines[length(lines)], "# ... with 38 more points")
  expect_identical(length(lines), 6L)  # header, column names, two rows, footer
  first <- pts[1:2, ]
  expect_identical(class(first), c("matrix", "array"))
  expect_null(attr(first, "walk"))
  expect_identical(pts[, 1], as.numeric(unclass(pts)[, 1]))
  expect_identical(rowSums(pts^2) > 0, rep(TRUE, 40))
  empty <- sample_level_set(0, function(p) sum(p), start = c(0, 0), progress = FALSE)
  expect_identical(capture.output(print(empty)), c("<cobaltWren walk> 0 points in 2 dimensions",
                                                   "  band: |f| < 0.01, step_sd 0.1, start (0, 0)"))
})

test_that("a walk of several chains says so, and prints the first points of each chain", {
  starts <- rbind(c(1, 0), c(0, 1), c(-1, 0))
  set.seed(8)
  three <- sample_level_set(5, circle, starts, step_sd = 0.05, tolerance = 0.05, progress = FALSE)
  expect_identical(format(three), c(
    "<cobaltWren walk> 15 points in 2 dimensions, 3 chains (5 each)",
    "  band: |f| < 0.05, step_sd 0.05",
    "  starts: (1, 0), (0, 1), (-1, 0)"))
  lines <- capture.output(print(three, n = 2))
  expect_identical(gsub(" +", " ", lines[4]), " chain [,1] [,2]")
  chain_column <- as.integer(sub("^\\[[0-9]+,\\] +([0-9]+) .*", "\\1", lines[5:10]))
  expect_identical(chain_column, rep(1:3, each = 2))
  expect_identical(lines[length(lines)], "# ... with 9 more points")
  expect_identical(length(lines), 3L + 1L + 6L + 1L)

  same_start <- sample_level_set(2, circle, c(1, 0), step_sd = 0.05, tolerance = 0.05,
                                 chains = 6, progress = FALSE)
  expect_identical(format(same_start)[c(1, 3)], c(
    "<cobaltWren walk> 12 points in 2 dimensions, 6 chains (2 each)",
    "  starts: (1, 0) for every chain"))
  many <- sample_level_set(1, circle, cbind(cos(1:6), sin(1:6)), step_sd = 0.05,
                           tolerance = 0.05, progress = FALSE)
  expect_match(format(many)[3], "^  starts: \\(0\\.5403023, 0\\.841471\\), .* and 2 more$")
  # A stalled walk's points so far: chains of different lengths.
  cond <- catch_condition(sample_level_set(3, function(p) if (p[1] > 0) 0 else 1,
                                           rbind(c(1, 0), c(-5, 0)), tolerance = 0.5,
                                           max_attempts = 20, progress = FALSE))
  expect_identical(format(cond$points)[1],
                   "<cobaltWren walk> 3 points in 2 dimensions, 2 chains (3, 0)")
})

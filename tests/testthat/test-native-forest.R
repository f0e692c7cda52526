# Densities of the forest end to end, through the raw entry point, against
# hand-worked values and the reference forest of helper-reference.R.

test_that("one leaf over the box gives count / (n_train x volume) for an always-true region", {
  # Box [0, 2] x [0, 3]: volume 6. Five rows are inside (two corners and
  # NaN coordinates included), two are outside in a single column.
  train <- rbind(c(1, 1), c(0, 0), c(2, 3), c(1, NaN), c(NaN, NaN), c(3, 1), c(1, -0.1))
  eval_points <- rbind(c(1, 1), c(0, 3), c(2, 0), c(NaN, 1), c(2.0001, 1), c(1, -1e-9),
                       c(-Inf, 1), c(1, Inf))
  inside <- c(TRUE, TRUE, TRUE, TRUE, FALSE, FALSE, FALSE, FALSE)
  cases <- list(
    list(lower = c(0, 0), upper = c(2, 3), n_trees = 1L, a = 5 / (7 * 6)),
    list(lower = c(0, 0), upper = c(2, 3), n_trees = 2L, a = 5 / (7 * 6)),
    # entries of lower past the columns of train still enter the volume
    list(lower = c(0, 0, 0), upper = c(2, 3, 0.5), n_trees = 2L, a = 5 / (7 * 3))
  )
  predicates <- list(r = function(p) TRUE, builtin = is.numeric)
  for (case in cases) {
    for (name in names(predicates)) {
      got <- rfde(train, eval_points, predicates[[name]], max_depth = 0L,
                  n_trees = case$n_trees, lower = case$lower, upper = case$upper,
                  n_mc = 3L, seed = 11L)
      expect_identical(got, ifelse(inside, case$a, 0),
                       label = sprintf("%s predicate, %d trees, %d corners", name,
                                       case$n_trees, length(case$lower)))
    }
  }
  # extra columns of eval_points are ignored
  expect_identical(
    rfde(train, cbind(eval_points, -99, NaN), function(p) TRUE, 0L, 2L, c(0, 0), c(2, 3)),
    ifelse(inside, 5 / 42, 0)
  )
})

test_that("midpoint splits in one dimension give leaves on known intervals", {
  # [0, 8] to depth 3 without random splits: leaves [0,1], (1,2], ..., (7,8];
  # a coordinate equal to a split goes left, NaN goes right at every split.
  train <- matrix(c(0, 0.5, 1, 1, 2.5, 3.999, 4, 4.5, 7.9, 8, NaN, 9, -1))
  n_train <- nrow(train)
  leaf_counts <- c(4, 0, 1, 2, 1, 0, 0, 3)
  eval_x <- c(0, 1, 1.5, 2, 2.0000001, 4, 4.5, 8, NaN, 8.5, -0.1)
  eval_leaf <- c(1, 1, 2, 2, 3, 4, 5, 8, 8, NA, NA)
  density_for <- function(eff) {
    d <- leaf_counts[eval_leaf] / (n_train * eff[eval_leaf])
    d[is.na(eval_leaf) | !(eff[eval_leaf] > 0)] <- 0
    d
  }
  regions <- list(
    everywhere = list(f = function(p) TRUE, eff = rep(1, 8)),
    # a leaf the region never reaches has effective volume 0 and adds
    # nothing, although training rows fell into it
    left_half = list(f = function(p) p <= 4, eff = rep(c(1, 0), each = 4))
  )
  for (name in names(regions)) {
    got <- rfde(train, matrix(eval_x), regions[[name]]$f, max_depth = 3L, n_trees = 2L,
                lower = 0, upper = 8, n_mc = 3L, seed = 5L, random_split = FALSE)
    expect_identical(got, density_for(regions[[name]]$eff), label = name)
  }
})

test_that("a box of zero width gives 0 everywhere and never asks the predicate", {
  train <- rbind(c(0.5, 1), c(1.5, 1), c(2, 1))
  eval_points <- rbind(c(0, 1), c(1, 1), c(2, 1), c(1, 1.5))
  for (max_depth in c(0L, 3L)) {
    for (random_split in c(TRUE, FALSE)) {
      counted <- counting_predicate()
      got <- rfde(train, eval_points, counted$f, max_depth = max_depth, n_trees = 3L,
                  lower = c(0, 1), upper = c(2, 1), random_split = random_split)
      expect_identical(got, c(0, 0, 0, 0))
      expect_identical(counted$counter$n, 0)
    }
  }
})

test_that("the forest matches an R re-implementation bit for bit", {
  half_plane <- function(p) p[1] > p[2]
  train2 <- wave_points(20)
  eval2 <- rbind(wave_points(15, phase = 7), c(-1.5, -1), c(1, 2), c(-1.5, 0.3),
                 c(0, NaN), c(NaN, NaN), c(1.01, 0), c(0, -1.01))
  cases <- list(
    list(label = "d = 2, random splits", train = train2, eval = eval2, f = r_unit_disk,
         max_depth = 2L, n_trees = 2L, lower = c(-1.5, -1), upper = c(1, 2), n_mc = 5L,
         seed = 7L, random_split = TRUE),
    # bounds that are not dyadic, so that the midpoints round
    list(label = "d = 2, midpoints, seed -1", train = train2, eval = eval2, f = r_unit_disk,
         max_depth = 4L, n_trees = 3L, lower = c(-1.3, -0.7), upper = c(1.1, 1.9), n_mc = 2L,
         seed = -1L, random_split = FALSE),
    list(label = "half plane, deeper", train = train2, eval = eval2, f = half_plane,
         max_depth = 4L, n_trees = 2L, lower = c(-1.5, -1.7), upper = c(1.5, 1.7), n_mc = 3L,
         seed = .Machine$integer.max, random_split = TRUE),
    list(label = "d = 3", train = cbind(train2, rev(train2[, 1])),
         eval = cbind(eval2, 0.25), f = r_unit_disk, max_depth = 3L, n_trees = 2L,
         lower = c(-1, -1, -1), upper = c(1, 1, 1), n_mc = 3L, seed = 42L,
         random_split = TRUE),
    list(label = "d = 1", train = matrix(train2[, 1]), eval = matrix(c(eval2[, 1], 0.123)),
         f = function(p) abs(p) < 0.8, max_depth = 4L, n_trees = 3L, lower = -1.5,
         upper = 1.5, n_mc = 4L, seed = 2L, random_split = TRUE),
    # answers of mixed types: logical, integer, double and NA by turns
    list(label = "mixed answers", train = train2, eval = eval2,
         f = function(p) {
           if (p[1] > p[2]) return(1L)  # inside
           if (p[1] > 0.5) return(0)    # outside
           if (p[2] > 1) return(NA)     # inside
           p[2] > 0
         },
         max_depth = 3L, n_trees = 2L, lower = c(-1.5, -1), upper = c(1, 2), n_mc = 6L,
         seed = 99L, random_split = TRUE),
    list(label = "no training rows", train = train2[0, ], eval = eval2, f = r_unit_disk,
         max_depth = 2L, n_trees = 2L, lower = c(-1.5, -1), upper = c(1, 2), n_mc = 5L,
         seed = 3L, random_split = TRUE)
  )
  for (case in cases) {
    counted <- counting_predicate(case$f)
    got <- rfde(case$train, case$eval, counted$f, case$max_depth, case$n_trees, case$lower,
                case$upper, case$n_mc, case$seed, case$random_split)
    ref_counted <- counting_predicate(case$f)
    want <- ref_forest_density(case$train, case$eval, ref_counted$f, case$max_depth,
                               case$n_trees, case$lower, case$upper, case$n_mc, case$seed,
                               case$random_split)
    expect_identical(got, as.vector(want), label = case$label)
    expect_identical(counted$counter$n, ref_counted$counter$n, label = case$label)
  }
  # the cases are not degenerate: some densities are positive, some 0
  got <- rfde(train2, eval2, r_unit_disk, 2L, 2L, c(-1.5, -1), c(1, 2), 5L, 7L, TRUE)
  expect_true(any(got > 0) && any(got == 0))
})

test_that("the same arguments and seed give the same plain vector; R's seed stays put", {
  withr::local_preserve_seed()
  train <- wave_points(30)
  eval_points <- wave_points(12, phase = 3)
  call_once <- function(seed = 9L) rfde(train, eval_points, r_unit_disk, 3L, 4L, n_mc = 6L,
                                        seed = seed)
  set.seed(123)
  before <- .Random.seed
  first <- call_once()
  expect_identical(.Random.seed, before)
  expect_identical(call_once(), first)
  expect_null(attributes(first))
  expect_false(identical(call_once(seed = 10L), first))
  # The bracket still saves R's state: a missing seed is created.
  rm(".Random.seed", envir = globalenv())
  call_once()
  expect_true(exists(".Random.seed", envir = globalenv(), inherits = FALSE))
})

test_that("edge cases of the driver give the documented densities", {
  train <- wave_points(10)
  eval_points <- rbind(c(0, 0), c(0.5, -0.5), c(5, 0))  # the last row is outside
  run <- function(..., f = function(p) TRUE) {
    counted <- counting_predicate(f)
    args <- modifyList(list(train = train, eval_points = eval_points, predicate = counted$f,
                            max_depth = 2L, n_trees = 2L), list(...))
    list(density = do.call(rfde, args), calls = counted$counter$n)
  }
  cases <- list(
    list(label = "no trees", args = list(n_trees = 0L), density = c(NaN, NaN, 0), calls = 0),
    list(label = "no evaluation rows", args = list(eval_points = eval_points[0, ]),
         density = numeric(0), calls = 2 * 4 * 5),
    list(label = "no training rows", args = list(train = train[0, ]),
         density = c(NaN, NaN, 0), calls = 2 * 4 * 5),
    list(label = "no training rows, empty region", args = list(train = train[0, ]),
         f = function(p) FALSE, density = c(0, 0, 0), calls = 2 * 4 * 5),
    list(label = "no Monte Carlo points", args = list(n_mc = 0L), density = c(0, 0, 0),
         calls = 0),
    list(label = "negative Monte Carlo points", args = list(n_mc = -3L),
         density = c(0, 0, 0), calls = 0),
    list(label = "no dimensions", args = list(train = matrix(0, 4, 0),
                                              eval_points = matrix(0, 2, 0), max_depth = 0L,
                                              lower = numeric(0), upper = numeric(0)),
         f = function(p) length(p) == 0, density = c(1, 1), calls = 2 * 5)
  )
  for (case in cases) {
    f <- if (is.null(case$f)) function(p) TRUE else case$f
    got <- do.call(run, c(case$args, list(f = f)))
    expect_identical(got$density, case$density, label = case$label)
    expect_identical(got$calls, case$calls, label = case$label)
  }
})

test_that("arguments arrive converted: 3.9 as 3, NA as TRUE, matrices first", {
  train <- wave_points(25)
  eval_points <- wave_points(10, phase = 2)
  base <- function(max_depth = 3L, random_split = TRUE) {
    rfde(train, eval_points, r_unit_disk, max_depth, 2L, n_mc = 4L, seed = 4L,
         random_split = random_split)
  }
  expect_identical(base(max_depth = 3.9), base(max_depth = 3L))
  expect_identical(base(random_split = NA), base(random_split = TRUE))
  expect_false(identical(base(random_split = FALSE), base(random_split = TRUE)))
  expect_cpp_error(rfde(1:3, eval_points, r_unit_disk, max_depth = 1:2), "Not a matrix.",
                    "Rcpp::not_a_matrix")
})

test_that("a negative tree count fails before any growth", {
  counted <- counting_predicate()
  expect_cpp_error(rfde(wave_points(5), wave_points(2), counted$f, n_trees = -1L),
                    "cannot create std::vector larger than max_size()",
                    "std::length_error")
  expect_identical(counted$counter$n, 0)
})

test_that("inputs growth cannot handle are refused before the first tree", {
  train <- wave_points(5)
  cases <- list(
    list(args = list(max_depth = -1L), message = "max_depth must be at least 0, not -1"),
    list(args = list(max_depth = NA_integer_),
         message = "max_depth must be at least 0, not -2147483648"),
    list(args = list(train = matrix(0, 3, 0), eval_points = matrix(0, 1, 0), max_depth = 2L,
                     lower = numeric(0), upper = numeric(0)),
         message = paste("max_depth must be 0 when train has no columns",
                         "(there is no dimension to split), not 2")),
    list(args = list(lower = 0, upper = c(1, 1)),
         message = "lower must have at least 2 entries (one per column of train), not 1"),
    list(args = list(lower = c(0, 0), upper = 1),
         message = paste("upper must have at least 2 entries",
                         "(one per entry of lower and per column of train), not 1")),
    list(args = list(lower = c(0, 0, 0), upper = c(1, 1)),
         message = paste("upper must have at least 3 entries",
                         "(one per entry of lower and per column of train), not 2"))
  )
  for (case in cases) {
    counted <- counting_predicate()
    args <- modifyList(list(train = train, eval_points = wave_points(2),
                            predicate = counted$f), case$args)
    expect_cpp_error(do.call(rfde, args), case$message,
                      "std::invalid_argument")
    expect_identical(counted$counter$n, 0, label = case$message)
  }
})

test_that("a depth no memory could hold is refused before growth", {
  calls <- 0
  for (depth in c(63L, .Machine$integer.max)) {
    expect_error(rfde(wide_train, wide_train, function(p) {
      calls <<- calls + 1
      TRUE
    }, depth, 1L, rep(0, wide_d), rep(1, wide_d), 1L, 1L, TRUE),
    sprintf("max_depth must be at most 62 (a tree has 2^max_depth leaves), not %d", depth),
    fixed = TRUE, class = "std::invalid_argument")
  }
  expect_identical(calls, 0)
  expect_bracket_closed()
})

test_that("eval_points with fewer columns than train warn and read NA for the rest", {
  train <- wave_points(30)
  x <- c(-0.9, -0.2, 0.3, 0.95)
  full <- rfde(train, cbind(x, NA), r_unit_disk, 3L, 3L, seed = 8L)
  messages <- character(0)
  short <- withCallingHandlers(
    rfde(train, matrix(x), r_unit_disk, 3L, 3L, seed = 8L),
    warning = function(w) {
      messages <<- c(messages, conditionMessage(w))
      invokeRestart("muffleWarning")
    }
  )
  expect_identical(short, full)
  expect_gte(length(messages), length(x))  # at least the box test of every row
  expect_identical(unique(messages), "subscript out of bounds (index 1 >= vector size 1)")
  # with no columns at all both coordinates are missing
  messages <- character(0)
  none <- withCallingHandlers(
    rfde(train, matrix(0, 2, 0), r_unit_disk, 3L, 3L, seed = 8L),
    warning = function(w) {
      messages <<- c(messages, conditionMessage(w))
      invokeRestart("muffleWarning")
    }
  )
  expect_identical(none, rfde(train, rbind(c(NA, NA), c(NA, NA)), r_unit_disk, 3L, 3L,
                              seed = 8L))
  expect_setequal(messages, c("subscript out of bounds (index 0 >= vector size 0)",
                              "subscript out of bounds (index 1 >= vector size 0)"))
  # full-width rows warn about nothing
  expect_silent(rfde(train, cbind(x, 0), r_unit_disk, 3L, 3L, seed = 8L))
})

test_that("a vectorised R function gives the densities of the per-point path", {
  train <- wave_points(20)
  eval_points <- rbind(wave_points(15, phase = 7), c(0, NaN), c(1, 2))
  shapes <- list()
  vectorised <- vectorised_predicate(function(m) {
    shapes[[length(shapes) + 1]] <<- dim(m)
    m[, 1] * m[, 1] + m[, 2] * m[, 2] <= 1
  })
  for (random_split in c(TRUE, FALSE)) {
    shapes <- list()
    per_point <- rfde(train, eval_points, r_unit_disk, 3L, 2L, c(-1.5, -1), c(1, 2), 5L,
                      13L, random_split)
    expect_identical(
      rfde(train, eval_points, vectorised, 3L, 2L, c(-1.5, -1), c(1, 2), 5L, 13L,
           random_split),
      per_point
    )
    # one call per tree, with the Monte Carlo points of its 8 leaves as the rows
    expect_identical(shapes, rep(list(c(40L, 2L)), 2))
  }
  # A tree with more points than a batch holds (65536 rows of 2 coordinates)
  # is tested in several calls, the last one with the rest.
  shapes <- list()
  rfde(train, eval_points[1:3, ], vectorised, 10L, 1L, c(-1.5, -1), c(1, 2), 100L, 13L)
  expect_identical(shapes, list(c(65536L, 2L), c(102400L - 65536L, 2L)))
  # NA and numbers answer as they do per point
  for (answer in list(NA, 1, 0L)) {
    per_point <- rfde(train, eval_points, function(p) answer)
    batched <- vectorised_predicate(function(m) rep(answer, nrow(m)))
    expect_identical(rfde(train, eval_points, batched), per_point)
  }
  # leaves without volume or without samples are never asked
  never <- vectorised_predicate(function(m) stop("asked"))
  expect_identical(rfde(train, eval_points[1:3, ], never, lower = c(0, 0), upper = c(1, 0)),
                   c(0, 0, 0))
  expect_identical(rfde(train, eval_points[1:3, ], never, n_mc = 0L), c(0, 0, 0))
})

test_that("a vectorised R function with a wrong answer fails with what it returned", {
  train <- wave_points(10)
  cases <- list(
    list(f = function(m) TRUE, got = "a logical vector of length 1"),
    list(f = function(m) rep("yes", nrow(m)), got = "a character vector of length 20"),
    list(f = function(m) NULL, got = "a NULL vector of length 0"),
    list(f = function(m) rep(TRUE, 2 * nrow(m)), got = "a logical vector of length 40")
  )
  # One call for the 4 leaves x 5 points of the first tree.
  for (case in cases) {
    f <- vectorised_predicate(case$f)
    expect_cpp_error(
      rfde(train, wave_points(3), f, n_mc = 5L),
      paste("a vectorised region function must return one logical per row of its matrix:",
            "expected a logical vector of length 20, got", case$got),
      "std::invalid_argument"
    )
  }
  cnd <- errorCondition("no region here", class = "region_error")
  f <- vectorised_predicate(function(m) stop(cnd))
  expect_identical(catch_condition(rfde(train, wave_points(3), f)), cnd)
})

test_that("rows that come line by line, as a grid's do, get the densities of any other order", {
  set.seed(8)
  train <- matrix(runif(3000, -1, 1), ncol = 2)
  ball <- cobaltWren:::region_native_predicate(region_ball(c(0, 0), 1))
  grid_of <- function(side) cbind(rep(side, length(side)), rep(side, each = length(side)))
  wide <- grid_of(seq(-1.2, 1.2, length.out = 97))  # rows outside the box too
  dyadic <- grid_of(seq(-1, 1, by = 1 / 32))       # on the midpoint splits and the box's faces
  twice <- grid_of(rep(c(-0, seq(-1, 1, length.out = 40)), each = 2))  # repeated x, -0 and 0
  twice <- twice[order(twice[, 2], twice[, 1]), ]
  cases <- list(
    list(label = "a grid wider than the box", rows = wide),
    list(label = "the grid's rows inside a disk", rows = wide[rowSums(wide^2) <= 1, ]),
    list(label = "midpoint splits on grid lines", rows = dyadic, random_split = FALSE),
    list(label = "repeated x and an ignored third column", rows = cbind(twice, NaN)),
    list(label = "one line longer than a block", rows = cbind(seq(-1, 1, length.out = 70000), 0.25),
         depth = 4L),
    list(label = "no trees", rows = wide, n_trees = 0L))
  for (case in cases) {
    args <- modifyList(list(depth = 7L, n_trees = 3L, random_split = TRUE), case)
    density <- function(rows) {
      rfde(train, rows, ball, max_depth = args$depth, n_trees = args$n_trees,
           n_mc = 7L, seed = 3L, random_split = args$random_split)
    }
    shuffled <- sample(nrow(case$rows))
    expect_identical(density(case$rows), density(case$rows[shuffled, ])[order(shuffled)],
                     label = case$label)
  }
})

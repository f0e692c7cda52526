# The forest gives each leaf its effective volume through one fast estimator
# per kind of predicate. RectCell::calculate_effective_volume with the
# kind's callback (RFunctionWrapper::call_raw, call_compiled_predicate) is
# the reference: on the same seed an estimator must return the same volume
# to the bit and leave the engine at the same place. A leaf of positive
# volume draws two outputs per coordinate per sample, and a run that ends in
# a conversion error stops at the same sample in both.

# One leaf (`lower` and `upper` vectors) or several drawn one after another
# from one engine (one leaf per row of `lower` and `upper` matrices).
leaf_volume_pair <- function(kind, lower, upper, n_mc, seed, predicate, vectorised = NULL,
                             batch_rows = 0) {
  as_rows <- function(x) if (is.matrix(x)) x else matrix(x, nrow = 1L)
  cpp_fixture("leaf_volume_fixture.cpp")$leaf_volume_pair(kind, as_rows(lower), as_rows(upper),
                                                           n_mc, seed, predicate, vectorised,
                                                           batch_rows)
}

outputs_after <- function(seed, skip) {
  cpp_fixture("leaf_volume_fixture.cpp")$engine_outputs_after(seed, skip, 3L)
}

expect_same_leaf_volume <- function(pair, label) {
  expect_identical(pair$fast, pair$reference, label = label)
}

square <- list(lower = c(-1, -1), upper = c(1, 1))
# 17 coordinates: a point vector or matrix row read past its end shows
# under the memory tools.
cube17 <- list(lower = rep(-1, 17), upper = seq(1, 2, length.out = 17))

test_that("each estimator matches the reference on partial hits, bit for bit and draw for draw", {
  disk <- function(p) p[1]^2 + p[2]^2 <= 1
  disk_rows <- vectorised_predicate(function(m) m[, 1]^2 + m[, 2]^2 <= 1)
  ordered <- function(p) p[1] <= p[length(p)]
  ordered_rows <- vectorised_predicate(function(m) m[, 1] <= m[, ncol(m)])
  cases <- list(
    list(kind = "compiled", box = square, n_mc = 200L, seed = 1L, predicate = "unit_ball"),
    list(kind = "compiled", box = cube17, n_mc = 40L, seed = -7L, predicate = "first_below_last"),
    list(kind = "r_function", box = square, n_mc = 200L, seed = 1L, predicate = disk),
    list(kind = "r_function", box = cube17, n_mc = 40L, seed = -7L, predicate = ordered),
    list(kind = "vectorised", box = square, n_mc = 200L, seed = 1L, predicate = disk,
         vectorised = disk_rows),
    list(kind = "vectorised", box = cube17, n_mc = 40L, seed = -7L, predicate = ordered,
         vectorised = ordered_rows)
  )
  for (case in cases) {
    label <- sprintf("%s, d = %d", case$kind, length(case$box$lower))
    pair <- leaf_volume_pair(case$kind, case$box$lower, case$box$upper, case$n_mc, case$seed,
                             case$predicate, case$vectorised)
    expect_same_leaf_volume(pair, label)
    box_volume <- prod(case$box$upper - case$box$lower)
    expect_gt(pair$reference$volume, 0, label = label)
    expect_lt(pair$reference$volume, box_volume, label = label)
    expect_identical(pair$reference$error, "", label = label)
    expect_identical(pair$reference$next_outputs,
                     outputs_after(case$seed, 2 * length(case$box$lower) * case$n_mc),
                     label = label)
  }
})

test_that("an R function's verdicts are read alike on both paths, whatever their type", {
  # Verdicts that are not one logical take the estimator's slow step in the
  # middle of a leaf; NA and NaN count as inside, 0 as outside.
  verdicts <- list(
    logical_with_na = function(p) if (p[1] > 0.5) NA else p[1] < p[2],
    numeric = function(p) as.numeric(p[1] < p[2]),
    integer_now_and_then = function(p) if (p[1] > 0) 1L else p[2] > 0,
    nan_and_zero = function(p) if (p[1] > 0.5) NaN else 0
  )
  for (name in names(verdicts)) {
    pair <- leaf_volume_pair("r_function", square$lower, square$upper, 300L, 11L,
                             verdicts[[name]])
    expect_same_leaf_volume(pair, name)
    expect_identical(pair$reference$next_outputs, outputs_after(11L, 2 * 2 * 300), label = name)
  }
  rows <- list(
    logical_with_na = function(m) ifelse(m[, 1] > 0.5, NA, m[, 1] < m[, 2]),
    numeric = function(m) as.numeric(m[, 1] < m[, 2]),
    integer = function(m) as.integer(m[, 1] < m[, 2]),
    nan_and_zero = function(m) ifelse(m[, 1] > 0.5, NaN, 0)
  )
  points <- list(logical_with_na = verdicts$logical_with_na, numeric = verdicts$numeric,
                 integer = function(p) as.integer(p[1] < p[2]),
                 nan_and_zero = verdicts$nan_and_zero)
  for (name in names(rows)) {
    pair <- leaf_volume_pair("vectorised", square$lower, square$upper, 300L, 11L, points[[name]],
                             vectorised_predicate(rows[[name]]))
    expect_same_leaf_volume(pair, paste("vectorised", name))
  }
})

test_that("a verdict that cannot be read ends both paths at the same sample with one message", {
  cases <- list(
    list(predicate = function(p) if (p[1] > 0.5) "inside" else TRUE,
         error = "Not compatible with requested type: [type=character; target=logical]."),
    list(predicate = function(p) if (p[1] > 0.5) c(TRUE, TRUE) else TRUE,
         error = "Expecting a single value: [extent=2]."),
    list(predicate = function(p) if (p[1] > 0.5) NULL else TRUE,
         error = "Expecting a single value: [extent=0].")
  )
  for (case in cases) {
    pair <- leaf_volume_pair("r_function", cube17$lower, cube17$upper, 500L, 3L, case$predicate)
    expect_same_leaf_volume(pair, case$error)
    expect_identical(pair$reference$error, case$error)
    # Stopped early: fewer draws than the whole leaf's, and the volume untouched.
    expect_false(identical(pair$reference$next_outputs, outputs_after(3L, 2 * 17 * 500)))
    expect_identical(pair$reference$volume, prod(cube17$upper - cube17$lower))
  }
})

test_that("empty boxes and sample counts of zero or less give the reference's volume", {
  flat <- list(lower = c(-1, 0.5), upper = c(1, 0.5))  # no width in y
  inverted <- list(lower = c(1, -1), upper = c(-1, 1))  # negative volume
  disk <- function(p) p[1]^2 + p[2]^2 <= 1
  disk_rows <- vectorised_predicate(function(m) m[, 1]^2 + m[, 2]^2 <= 1)
  cases <- list(
    list(box = flat, n_mc = 50L, volume = 0, draws = 0),
    list(box = inverted, n_mc = 50L, volume = 0, draws = 0),
    list(box = square, n_mc = 0L, volume = NaN, draws = 0),
    list(box = square, n_mc = -3L, volume = -0, draws = 0)
  )
  for (case in cases) {
    for (kind in c("compiled", "r_function", "vectorised")) {
      predicate <- if (kind == "compiled") "unit_ball" else disk
      pair <- leaf_volume_pair(kind, case$box$lower, case$box$upper, case$n_mc, 5L, predicate,
                               disk_rows)
      label <- sprintf("%s, n_mc = %d, box volume %g", kind, case$n_mc,
                       prod(case$box$upper - case$box$lower))
      expect_same_leaf_volume(pair, label)
      expect_identical(pair$reference$volume, case$volume, label = label)
      # identical() does not tell -0 from 0; the reciprocal does.
      expect_identical(1 / pair$fast$volume, 1 / case$volume, label = label)
      expect_identical(pair$fast$next_outputs, outputs_after(5L, case$draws), label = label)
    }
  }
})

test_that("a batch of many leaves, or a leaf over many batches, gives every leaf its volume", {
  disk <- function(p) p[1]^2 + p[2]^2 <= 1
  disk_rows <- vectorised_predicate(function(m) m[, 1]^2 + m[, 2]^2 <= 1)
  # Five leaves, one of them flat (no points, no call) between the others.
  lower <- rbind(c(-1, -1), c(0, -1), c(0, 0.5), c(-0.5, 0), c(0.25, 0.25))
  upper <- rbind(c(0, 0), c(1, 0), c(1, 0.5), c(0.5, 1), c(1.5, 1.25))
  n_mc <- 9L
  for (rows in c(1, 4, 9, 13, 27, 100)) {
    pair <- leaf_volume_pair("vectorised", lower, upper, n_mc, 17L, disk, disk_rows,
                             batch_rows = rows)
    label <- sprintf("batches of %d rows", rows)
    expect_same_leaf_volume(pair, label)
    expect_identical(pair$reference$volume[3], 0, label = label)
    expect_identical(pair$reference$next_outputs, outputs_after(17L, 4 * 2 * n_mc * 2),
                     label = label)
  }
  # Every batch is one call with the points of its rows, in draw order.
  seen <- list()
  recording <- vectorised_predicate(function(m) {
    seen[[length(seen) + 1]] <<- m
    m[, 1]^2 + m[, 2]^2 <= 1
  })
  leaf_volume_pair("vectorised", lower, upper, n_mc, 17L, disk, recording, batch_rows = 13)
  expect_identical(vapply(seen, nrow, 1L), c(13L, 13L, 10L))
  seen_all <- seen
  seen <- list()
  leaf_volume_pair("vectorised", lower, upper, n_mc, 17L, disk, recording, batch_rows = 1000)
  expect_identical(seen[[1]], do.call(rbind, seen_all))
})

test_that("a region_function() test called through its f matches calling the test itself", {
  pointwise <- region_function(function(p) p[1] < p[2], c(-1, -1), c(1, 1))
  numbers <- region_function(function(p) if (p[1] > 0) 2L else p[2] * 0, c(-1, -1), c(1, 1))
  # A box smaller than the leaf's: points outside it are outside without a
  # call of f, which would fail there.
  small <- region_function(function(p) {
    if (any(abs(p) > 0.5)) stop("called outside the box")
    sum(p^2) <= 0.2
  }, c(-0.5, -0.5), c(0.5, 0.5))
  classy <- region_function(function(p) structure(p[1] > 0, class = "verdict"), c(-1, -1),
                            c(1, 1))
  for (region in list(pointwise, numbers, small, classy)) {
    test <- cobaltWren:::region_native_predicate(region)
    expect_s3_class(test, "cobaltWren_region_function")
    pair <- leaf_volume_pair("region_function", square$lower, square$upper, 300L, 23L, test)
    expect_same_leaf_volume(pair, region$label)
    expect_identical(pair$reference$next_outputs, outputs_after(23L, 2 * 2 * 300),
                     label = region$label)
  }
})

# The forest gives each leaf its effective volume through one fast estimator
# per kind of predicate. RectCell::calculate_effective_volume with the
# kind's callback (RFunctionWrapper::call_raw, call_compiled_predicate) is
# the reference: on the same seed an estimator must return the same volume
# to the bit and leave the engine at the same place. A leaf of positive
# volume draws two outputs per coordinate per sample, and a run that ends in
# a conversion error stops at the same sample in both.

leaf_volume_pair <- function(kind, lower, upper, n_mc, seed, predicate, vectorised = NULL) {
  cpp_fixture("leaf_volume_fixture.cpp")$leaf_volume_pair(kind, lower, upper, n_mc, seed,
                                                           predicate, vectorised)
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

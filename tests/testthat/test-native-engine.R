# The forest's engine and draws against published check values and against
# the references of helper-reference.R: R's own Mersenne-Twister fed the
# same state, and the draws' formulas in exact double or split-word
# arithmetic.

test_that("the reference stream is MT19937 as published", {
  expect_identical(ref_mt_words(5489, 3), c(3499211612, 581869302, 3890346734))
  expect_identical(ref_mt_words(5489, 10000)[10000], 4123659995)
  expect_identical(ref_mt_words(42, 3), c(1608637542, 3421126067, 4083286876))
  expect_identical(ref_mt_words(-1, 2), c(419326371, 479346978))
})

test_that("the engine gives the published MT19937 check values", {
  fx <- cpp_fixture("rng_fixture.cpp")
  expect_identical(fx$rng_outputs(5489, 3), c(3499211612, 581869302, 3890346734))
  expect_identical(fx$rng_outputs(5489, 10000)[10000], 4123659995)
  expect_identical(fx$rng_outputs(42, 3), c(1608637542, 3421126067, 4083286876))
  # A negative seed is taken as its two's complement bits: -1 is 0xFFFFFFFF.
  expect_identical(fx$rng_outputs(-1, 2), c(419326371, 479346978))
})

test_that("the engine matches R's Mersenne-Twister over long streams", {
  fx <- cpp_fixture("rng_fixture.cpp")
  set.seed(20240607)
  user_seed <- .Random.seed
  for (seed in c(5489, 42, -1, 0, 1, 2147483647, -2147483648)) {
    expect_identical(fx$rng_outputs(seed, 5000), ref_mt_words(seed, 5000),
                     label = sprintf("5000 outputs for seed %.0f", seed))
  }
  expect_identical(.Random.seed, user_seed)
})

test_that("seed 42 gives the documented first split dimension, unit value and split", {
  fx <- cpp_fixture("rng_fixture.cpp")
  dim_then_unit <- fx$draw_sequence(42, c("int", "unit"), a = 0, b = 2)
  expect_identical(dim_then_unit$values, c(1, 0.9507143117479382))
  dim_then_split <- fx$draw_sequence(42, c("int", "real"), a = 0, b = 2, lo = -1, hi = 3)
  expect_identical(dim_then_split$values, c(1, 2.8028572469917528))
  expect_identical(dim_then_split$next_output, fx$rng_outputs(42, 4)[4])
})

test_that("integer draws match the multiply-and-reject reference, rejections included", {
  fx <- cpp_fixture("rng_fixture.cpp")
  n <- 300
  cases <- data.frame(
    a = c(0, 7, 0, 0, -5, -2^30, -2^31, -2^31, -2^31),
    b = c(0, 7, 2, 9, 94, 2^30, 0, 2^31 - 2, 2^30 - 1)
  )
  for (seed in c(1, 42)) {
    outputs <- fx$rng_outputs(seed, 3 * n)
    for (k in seq_len(nrow(cases))) {
      a <- cases$a[k]
      b <- cases$b[k]
      label <- sprintf("seed %.0f, [%.0f, %.0f]", seed, a, b)
      got <- fx$draw_sequence(seed, rep("int", n), a = a, b = b)
      want <- ref_int_draws(outputs, a, b, n)
      expect_identical(got$values, want$values, label = label)
      expect_identical(got$next_output, outputs[want$used + 1], label = label)
    }
  }
  # A one-value range takes exactly one output per draw.
  single <- fx$draw_sequence(5, rep("int", 10), a = 0, b = 0)
  expect_identical(single$values, rep(0, 10))
  expect_identical(single$next_output, fx$rng_outputs(5, 11)[11])
})

test_that("a rejected low word costs one more output", {
  fx <- cpp_fixture("rng_fixture.cpp")
  # Range 2^31 + 1 has threshold 2^31 - 1: about every other product is
  # rejected, so a seed whose first product is rejected and whose second is
  # accepted turns up among the first few.
  a <- -2^30
  b <- 2^30
  range <- b - a + 1
  threshold <- (two32 - range) %% range
  expect_identical(threshold, 2^31 - 1)
  found <- FALSE
  for (seed in 1:200) {
    out <- fx$rng_outputs(seed, 3)
    first <- ref_mul_words(out[1], range)
    second <- ref_mul_words(out[2], range)
    if (first[["low"]] < threshold && second[["low"]] >= threshold) {
      found <- TRUE
      break
    }
  }
  expect_true(found)
  got <- fx$draw_sequence(seed, "int", a = a, b = b)
  expect_identical(got$values, a + second[["high"]])
  expect_identical(got$next_output, out[3])
})

test_that("the whole 32-bit range adds one output to a, read as signed", {
  fx <- cpp_fixture("rng_fixture.cpp")
  outputs <- fx$rng_outputs(3, 201)
  got <- fx$draw_sequence(3, rep("int", 200), a = -2^31, b = 2^31 - 1)
  expect_identical(got$values, outputs[1:200] - 2^31)
  expect_identical(got$next_output, outputs[201])
})

test_that("unit values are the two words over 2^64, kept below 1", {
  fx <- cpp_fixture("rng_fixture.cpp")
  edges <- data.frame(
    low = c(0, 1, 0, 0, 4294967295, 4294966271, 4294966272, 4294967295),
    high = c(0, 0, 1, 4294967295, 0, 4294967295, 4294967295, 4294967295),
    want = c(0, 2^-64, 2^-32, 1 - 2^-32, (two32 - 1) * 2^-64,
             # just below 0xFFFFFC00 the sum rounds down to 2^64 - 2048 ...
             1 - 2^-53,
             # ... from there on it rounds up to 2^64 and is clamped
             1 - 2^-53, 1 - 2^-53)
  )
  expect_identical(fx$unit_from_words(edges$low, edges$high), edges$want)
  # 0.9999999999999999, written in hex: R parses decimal literals in long
  # double, which valgrind computes in double precision (it reads 1 there).
  expect_identical(1 - 2^-53, 0x1.fffffffffffffp-1)

  outputs <- fx$rng_outputs(11, 2001)
  low <- outputs[seq(1, 2000, by = 2)]
  high <- outputs[seq(2, 2000, by = 2)]
  units <- fx$draw_sequence(11, rep("unit", 1000))
  expect_identical(units$values, ref_unit(low, high))
  expect_identical(units$next_output, outputs[2001])
})

test_that("real draws are (hi - lo) * u + lo, two outputs each", {
  fx <- cpp_fixture("rng_fixture.cpp")
  outputs <- fx$rng_outputs(8, 1001)
  u <- ref_unit(outputs[seq(1, 1000, by = 2)], outputs[seq(2, 1000, by = 2)])
  cases <- data.frame(lo = c(-1, 0, 2.5, 3, -1e300, 1e-300, 0.1),
                      hi = c(3, 1, 2.5, -1, 1e300, 3e-300, 0.7))
  for (k in seq_len(nrow(cases))) {
    lo <- cases$lo[k]
    hi <- cases$hi[k]
    got <- fx$draw_sequence(8, rep("real", 500), lo = lo, hi = hi)
    expect_identical(got$values, (hi - lo) * u + lo, label = sprintf("between %g and %g", lo, hi))
    expect_identical(got$next_output, outputs[1001])
  }
  # lo = hi yields lo and still consumes two outputs.
  flat <- fx$draw_sequence(8, "real", lo = 2.5, hi = 2.5)
  expect_identical(flat$values, 2.5)
  expect_identical(flat$next_output, outputs[3])
})

# ---- outputs and coordinates in bulk (forest_rng_bulk.h) ---------------------

# Every path this processor runs; on one without AVX2 the avx2 cases are
# skipped, and the forced path falls back (below).
bulk_paths <- function(fx) fx$draw_paths()$available

test_that("bulk outputs are the engine's outputs on every path, in runs of any length", {
  fx <- cpp_fixture("draws_fixture.cpp")
  expect_true(all(c("scalar", "sse2") %in% bulk_paths(fx)))
  expect_identical(fx$bulk_outputs(5489L, 10000L, "avx2")[10000], 4123659995)
  expect_identical(fx$bulk_outputs(-1L, 624L, "scalar")[1:2], c(419326371, 479346978))
  runs <- list(3000L, c(1L, 3L, 623L, 5L, 1250L, 8L, 7L, 0L, 2L), rep(17L, 120),
               c(624L, 624L, 9L), rep(c(7L, 1L), 200))
  for (seed in c(5489L, 42L, -1L, 0L, 2147483647L)) {
    for (r in runs) {
      one <- fx$bulk_outputs(seed, r, "one")
      for (path in bulk_paths(fx)) {
        expect_identical(fx$bulk_outputs(seed, r, path), one,
                         label = sprintf("seed %d, runs %s..., %s", seed, r[1], path))
      }
    }
  }
  expect_identical(fx$bulk_outputs(42L, 5000L, "scalar")[1:5000], ref_mt_words(42, 5000))
})

test_that("a leaf's points are the one-at-a-time draws on every path", {
  fx <- cpp_fixture("draws_fixture.cpp")
  cases <- expand.grid(n_mc = c(1L, 2L, 3L, 50L, 1000L), d = c(1L, 2L, 3L, 4L, 5L, 17L))
  cases <- rbind(cases, data.frame(n_mc = c(1L, 3L), d = c(300L, 600L)))  # one draw at a time
  for (seed in c(1L, 42L, -7L)) {
    for (k in seq_len(nrow(cases))) {
      d <- cases$d[k]
      n_mc <- cases$n_mc[k]
      lower <- -seq_len(d) / 3
      upper <- seq_len(d)^2
      one <- fx$leaf_points(seed, 3L, n_mc, lower, upper, "one")
      for (path in bulk_paths(fx)) {
        expect_identical(fx$leaf_points(seed, 3L, n_mc, lower, upper, path), one,
                         label = sprintf("seed %d, n_mc %d, d %d, %s", seed, n_mc, d, path))
      }
    }
  }
})

test_that("coordinates from words keep below 1, the exact edges and the rounding on every path", {
  fx <- cpp_fixture("draws_fixture.cpp")
  top <- 4294967295
  low <- c(0, 1, 0xFFFFFC00, top, 0xFFFFFBFF, 12345, top, 2^31, 0, 1)
  high <- c(0, 0, top, top, top, 678, 0, 2^31, top, 1)
  boxes <- list(list(lower = 0, upper = 1), list(lower = c(-1, 2.5), upper = c(3, 2.5)),
                list(lower = c(-1e300, 1e-300, 0.1), upper = c(1e300, 3e-300, 0.7)),
                list(lower = c(-1e308, 0, 0, 0, -2), upper = c(1e308, 1, 1, 1, -1)),
                list(lower = seq(-17, -1), upper = seq(1, 17)))
  for (box in boxes) {
    d <- length(box$lower)
    for (n in c(1, 2, 3, 5, 9, 10)) {
      j <- (seq_len(n) - 1) %% d + 1
      u <- ref_unit(low[seq_len(n)], high[seq_len(n)])
      expected <- (box$upper[j] - box$lower[j]) * u + box$lower[j]
      for (path in bulk_paths(fx)) {
        expect_identical(fx$coordinates_of_words(low[seq_len(n)], high[seq_len(n)], box$lower,
                                                 box$upper, path), expected,
                         label = sprintf("%d coordinates in %d dimensions, %s", n, d, path))
      }
    }
  }
})

test_that("COBALTWREN_SIMD forces a path once per process, and no path changes a density", {
  fx <- cpp_fixture("draws_fixture.cpp")
  skip_if_not_installed("callr")
  skip_under_valgrind()
  best <- if ("avx2" %in% bulk_paths(fx)) "avx2" else "sse2"
  expect_identical(fx$draw_path_for_setting(NA_character_), best)
  expect_identical(fx$draw_path_for_setting(""), best)
  expect_identical(fx$draw_path_for_setting("scalar"), "scalar")
  expect_identical(fx$draw_path_for_setting("sse2"), "sse2")
  expect_identical(fx$draw_path_for_setting("avx2"), best)
  expect_identical(fx$draw_path_for_setting("AVX-512"), best)

  # Native shapes and a vectorised R test draw through the bulk path; d and
  # n_mc cover single points, odd counts and long runs.
  densities <- function() {
    cases <- list(list(d = 1L, n_mc = 1000L), list(d = 2L, n_mc = 50L), list(d = 2L, n_mc = 1L),
                  list(d = 3L, n_mc = 3L), list(d = 5L, n_mc = 2L), list(d = 17L, n_mc = 50L))
    set.seed(3)
    out <- lapply(cases, function(k) {
      train <- matrix(runif(200 * k$d, -1, 1), ncol = k$d)
      ball <- cobaltWren:::region_native_predicate(cobaltWren::region_ball(rep(0, k$d), 1))
      cobaltWren:::forest_native(train = train, eval_points = train, predicate = ball,
                                 max_depth = 4L, n_trees = 2L, lower = rep(-1, k$d),
                                 upper = rep(1, k$d), n_mc = k$n_mc, seed = 11L,
                                 random_split = TRUE)
    })
    vectorised <- cobaltWren::vectorised_predicate(function(m) rowSums(m * m) <= 1)
    train <- matrix(runif(400, -1, 1), ncol = 2)
    c(out, list(cobaltWren:::forest_native(train = train, eval_points = train,
                                           predicate = vectorised, max_depth = 5L, n_trees = 2L,
                                           lower = c(-1, -1), upper = c(1, 1), n_mc = 3L,
                                           seed = 5L, random_split = TRUE)))
  }
  here <- densities()
  fixture <- test_path("cpp", "draws_fixture.cpp")
  cache <- file.path(tempdir(), "cobaltWren-cpp-fixtures")
  for (path in c("scalar", "sse2", "avx2")) {
    child <- callr::r(function(densities, fixture, cache) {
      env <- new.env()
      Rcpp::sourceCpp(fixture, env = env, cacheDir = cache)
      chosen <- env$draw_paths()$chosen
      Sys.setenv(COBALTWREN_SIMD = "scalar")  # read once: no effect now
      list(chosen = chosen, again = env$draw_paths()$chosen, densities = densities())
    }, list(densities = densities, fixture = fixture, cache = cache),
    env = c(callr::rcmd_safe_env(), COBALTWREN_SIMD = path), libpath = .libPaths())
    expected <- if (path == "avx2") best else path
    expect_identical(child$chosen, expected)
    expect_identical(child$again, expected)
    expect_identical(child$densities, here, label = sprintf("densities along %s", path))
  }
})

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

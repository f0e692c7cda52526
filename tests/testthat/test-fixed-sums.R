test_that("fixed sums add in doubles, pairwise, whatever the platform's long double", {
  # Left to right in long double this is 2; pairwise in doubles 1e16 + 1
  # and -1e16 + 1 both round to +-1e16.
  x <- c(1e16, 1, -1e16, 1)
  expect_identical(fixed_sum(x), 0)
  expect_identical(fixed_mean(x), 0)
  expect_identical(fixed_col_sums(cbind(x, rev(x))), c(0, 0))
  cases <- list(numeric(), 3, c(1, 2, 4), 1:5, c(1, NA, 2), c(1, Inf, -Inf))
  want <- list(0, 3, 7, 15, NA_real_, NaN)
  for (i in seq_along(cases)) {
    expect_identical(fixed_sum(cases[[i]]), want[[i]], info = i)
  }
})

test_that("a matrix's column sums are each column's fixed_sum(), row sums go left to right", {
  set.seed(3)
  m <- matrix(rnorm(7 * 5) * 10^(0:6), 7, 5)
  expect_identical(fixed_col_sums(m), apply(m, 2, fixed_sum))
  expect_identical(fixed_row_sums(m), (((m[, 1] + m[, 2]) + m[, 3]) + m[, 4]) + m[, 5])
  expect_identical(fixed_col_sums(m[0, , drop = FALSE]), rep(0, 5))
  expect_equal(fixed_var(m[, 1]), stats::var(m[, 1]))
  expect_identical(fixed_var(1), NA_real_)
})

test_that("fixed_bw_nrd0() is bw.nrd0() with the fixed variance", {
  set.seed(4)
  # The standard deviation decides (n^-0.2 and the sd are rounded alike), or
  # the interquartile range, or the fallbacks for no spread.
  for (x in list(stats::rnorm(50), stats::rexp(333), c(1, 1, 1, 1, 5), c(0, 0), c(-2, -2, -2))) {
    expect_equal(fixed_bw_nrd0(x), stats::bw.nrd0(x), tolerance = 1e-14)
  }
  expect_identical(fixed_bw_nrd0(c(1, 1, 1, 1, 5)), 0.9 * fixed_sd(c(1, 1, 1, 1, 5)) * 5^-0.2)
  heavy <- c(0, 1, 2, 3, 1000)
  expect_identical(fixed_bw_nrd0(heavy), stats::bw.nrd0(heavy))
  expect_identical(fixed_bw_nrd0(c(0, 0)), stats::bw.nrd0(c(0, 0)))
  expect_identical(fixed_bw_nrd0(c(-2, -2, -2)), stats::bw.nrd0(c(-2, -2, -2)))
  expect_identical(fixed_sd(c(2, 4, 4, 4, 5, 5, 7, 9)), sqrt(32 / 7))
})

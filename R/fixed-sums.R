# Sums whose every addition is a double addition in a fixed order, so that
# a result is the same on every platform. R's sum(), mean(), cumsum(),
# rowSums(), colSums() and var() accumulate in long double where the
# platform has one (80 bits on x86-64 Linux and Windows, 64 on ARM macOS)
# and %*% goes through whichever BLAS is installed: their last bits differ
# between machines. Anything that feeds a density, a weight or a choice of
# a fit sums through these instead.
#
# The order is pairwise: neighbours are added, then neighbouring sums, and
# so on (an odd last element is carried up by adding 0). Its rounding error
# grows with log2(n), not n, and each level is one vectorised addition.

fixed_sum <- function(x) {
  x <- as.double(x)
  n <- length(x)
  if (n == 0L) return(0)
  while (n > 1L) {
    if (n %% 2L == 1L) {
      x <- c(x, 0)
      n <- n + 1L
    }
    x <- x[seq.int(1L, n, 2L)] + x[seq.int(2L, n, 2L)]
    n <- n %/% 2L
  }
  x
}

fixed_mean <- function(x) fixed_sum(x) / length(x)

# The column sums of a matrix, each in fixed_sum()'s order.
fixed_col_sums <- function(m) {
  storage.mode(m) <- "double"
  n <- nrow(m)
  if (n == 0L) return(rep(0, ncol(m)))
  while (n > 1L) {
    if (n %% 2L == 1L) {
      m <- rbind(m, 0)
      n <- n + 1L
    }
    m <- m[seq.int(1L, n, 2L), , drop = FALSE] + m[seq.int(2L, n, 2L), , drop = FALSE]
    n <- n %/% 2L
  }
  unname(m[1L, ])
}

# The row sums of a matrix, column by column from the first.
fixed_row_sums <- function(m) {
  storage.mode(m) <- "double"
  s <- rep(0, nrow(m))
  for (j in seq_len(ncol(m))) s <- s + m[, j]
  s
}

# The sample variance, (sum of squared deviations from the fixed mean) / (n - 1).
fixed_var <- function(x) {
  x <- as.double(x)
  if (length(x) < 2L) return(NA_real_)
  fixed_sum((x - fixed_mean(x))^2) / (length(x) - 1L)
}

fixed_sd <- function(x) sqrt(fixed_var(x))

# stats::bw.nrd0() with the standard deviation of fixed_var(): 0.9 times the
# smaller of the standard deviation and the interquartile range / 1.34
# (the first of them that is not 0, else |x[1]|, else 1), times n^-0.2.
# quantile() sorts and interpolates in doubles, the same everywhere. For at
# least 2 values.
fixed_bw_nrd0 <- function(x) {
  x <- as.double(x)
  hi <- fixed_sd(x)
  lo <- min(hi, stats::IQR(x) / 1.34)
  if (!lo) lo <- if (hi) hi else if (x[1L] != 0) abs(x[1L]) else 1
  0.9 * lo * length(x)^(-0.2)
}

# The workloads with known densities that the accuracy benchmarks share
# (accuracy.R): each has its dimension, the package's
# region, a membership test and distance to the boundary in plain R, the
# true density, a sampler (R's generator) and, in 2-D, spatstat's window.
#
#   uniform on the unit disk; a truncated normal on the unit square; the
#   density (1 + x1) / (0.75 pi) on the annulus 0.5 <= r <= 1; a truncated
#   normal in the unit 3-ball; a truncated normal in the 5-D unit box.

circle <- function(r, k = 512, clockwise = FALSE) {
  a <- seq(0, 2 * pi, length.out = k + 1)[-(k + 1)]
  if (clockwise) a <- rev(a)
  list(x = r * cos(a), y = r * sin(a))
}

tnorm_box <- function(m, s, lo, hi) {
  z <- prod(pnorm((hi - m) / s) - pnorm((lo - m) / s))
  list(
    density = function(x) apply(dnorm(sweep(sweep(x, 2, m), 2, s, "/")), 1, prod) / prod(s) / z,
    sample = function(n) {
      d <- length(m)
      u <- matrix(runif(n * d), n, d)
      p_lo <- pnorm((lo - m) / s); p_hi <- pnorm((hi - m) / s)
      sweep(sweep(qnorm(sweep(sweep(u, 2, p_hi - p_lo, "*"), 2, p_lo, "+")), 2, s, "*"), 2, m, "+")
    })
}

# The normalising constant of the truncated normal in the 3-ball, by 3e6
# draws from a generator of its own (so that sourcing this file leaves R's
# stream alone).
ball3_mass <- local({
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  set.seed(20240611)
  z <- mean(rowSums(sweep(matrix(rnorm(3e6, sd = 0.5), ncol = 3), 2, c(0.3, 0, 0), "+")^2) <= 1)
  if (is.null(old)) rm(".Random.seed", envir = globalenv()) else assign(".Random.seed", old, globalenv())
  z
})

workloads <- list(
  disk = list(
    d = 2, lower = c(-1, -1), upper = c(1, 1),
    region = function() region_ball(c(0, 0), 1),
    inside = function(x) rowSums(x^2) <= 1,
    dist_boundary = function(x) 1 - sqrt(rowSums(x^2)),
    density = function(x) rep(1 / pi, nrow(x)),
    sample = function(n) {
      r <- sqrt(runif(n)); a <- runif(n, 0, 2 * pi)
      cbind(r * cos(a), r * sin(a))
    },
    window = function() spatstat.geom::owin(poly = circle(1))),
  square = c(list(
    d = 2, lower = c(0, 0), upper = c(1, 1),
    region = function() region_box(c(0, 0), c(1, 1)),
    inside = function(x) rep(TRUE, nrow(x)),
    dist_boundary = function(x) pmin(x[, 1], x[, 2], 1 - x[, 1], 1 - x[, 2]),
    window = function() spatstat.geom::owin(poly = list(x = c(0, 1, 1, 0), y = c(0, 0, 1, 1)))),
    tnorm_box(c(0.3, 0.6), c(0.25, 0.35), c(0, 0), c(1, 1))),
  annulus = list(
    d = 2, lower = c(-1, -1), upper = c(1, 1),
    region = function() {
      region_ball(c(0, 0), 1) & region_complement(region_ball(c(0, 0), 0.5), c(-1, -1), c(1, 1))
    },
    inside = function(x) { s <- rowSums(x^2); s >= 0.25 & s <= 1 },
    dist_boundary = function(x) { r <- sqrt(rowSums(x^2)); pmin(1 - r, r - 0.5) },
    density = function(x) (1 + x[, 1]) / (0.75 * pi),
    sample = function(n) {
      out <- matrix(0, 0, 2)
      while (nrow(out) < n) {
        m <- 2 * n
        r <- sqrt(runif(m, 0.25, 1)); a <- runif(m, 0, 2 * pi)
        p <- cbind(r * cos(a), r * sin(a))
        out <- rbind(out, p[runif(m) < (1 + p[, 1]) / 2, , drop = FALSE])
      }
      out[seq_len(n), ]
    },
    window = function() spatstat.geom::owin(poly = list(circle(1), circle(0.5, clockwise = TRUE)))),
  ball3 = local({
    m <- c(0.3, 0, 0); s <- 0.5
    list(
      d = 3, lower = rep(-1, 3), upper = rep(1, 3),
      region = function() region_ball(c(0, 0, 0), 1),
      inside = function(x) rowSums(x^2) <= 1,
      dist_boundary = function(x) 1 - sqrt(rowSums(x^2)),
      density = function(x) apply(dnorm(sweep(x, 2, m), sd = s), 1, prod) / ball3_mass,
      sample = function(n) {
        out <- matrix(0, 0, 3)
        while (nrow(out) < n) {
          p <- sweep(matrix(rnorm(6 * n, sd = s), ncol = 3), 2, m, "+")
          out <- rbind(out, p[rowSums(p^2) <= 1, , drop = FALSE])
        }
        out[seq_len(n), ]
      })
  }),
  box5 = c(list(
    d = 5, lower = rep(0, 5), upper = rep(1, 5),
    region = function() region_box(rep(0, 5), rep(1, 5)),
    inside = function(x) rep(TRUE, nrow(x)),
    dist_boundary = function(x) pmin(apply(x, 1, min), apply(1 - x, 1, min))),
    tnorm_box(rep(0.35, 5), rep(0.3, 5), rep(0, 5), rep(1, 5)))
)

# n uniform points in the workload's region, by rejection from its box.
uniform_in <- function(w, n) {
  out <- matrix(0, 0, w$d)
  while (nrow(out) < n) {
    p <- matrix(runif(2 * n * w$d, rep(w$lower, each = 2 * n), rep(w$upper, each = 2 * n)),
                ncol = w$d)
    out <- rbind(out, p[w$inside(p), , drop = FALSE])
  }
  out[seq_len(n), , drop = FALSE]
}

# The region's volume: the box's times the share of 2e5 uniform points in it.
region_volume <- function(w) {
  u <- matrix(runif(2e5 * w$d, rep(w$lower, each = 2e5), rep(w$upper, each = 2e5)), ncol = w$d)
  prod(w$upper - w$lower) * mean(w$inside(u))
}

# Relative integrated squared error over the region, from the estimate
# `est` and the truth `truth` at uniform points of the region.
relative_ise <- function(est, truth) mean((est - truth)^2) / mean(truth^2)

# Every workload's samples at each n (`samples`: the count of samples, named
# by n), one_sample(workload name, n, sample) for each, largest n first (so
# that the slow ones do not run last alone) on `cores` processes; the rows
# of all, by n, workload and sample.
run_samples <- function(samples, one_sample, cores) {
  jobs <- do.call(rbind, lapply(names(workloads), function(wn) {
    do.call(rbind, lapply(names(samples), function(n) {
      data.frame(wn = wn, n = as.numeric(n), s = seq_len(samples[[n]]))
    }))
  }))
  jobs <- jobs[order(-jobs$n, jobs$wn), ]
  runs <- parallel::mclapply(seq_len(nrow(jobs)), function(i) {
    one_sample(jobs$wn[i], jobs$n[i], jobs$s[i])
  }, mc.cores = cores, mc.preschedule = FALSE)
  failed <- vapply(runs, inherits, logical(1), "try-error")
  if (any(failed)) stop("a sample failed: ", conditionMessage(attr(runs[[which(failed)[1]]], "condition")))
  res <- do.call(rbind, runs)
  res[order(res$n, res$workload, res$sample), ]
}

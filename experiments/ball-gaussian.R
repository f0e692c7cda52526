# A 3-D truncated Gaussian in the unit ball (mean 0.3 in every coordinate,
# sd 0.3, n = 2646): RMSE against the true density at fresh uniform points of
# the ball, the forest's defaults against ks::kde with the plug-in Hpi.
#
#   Rscript experiments/ball-gaussian.R [--quick] [seeds]
suppressPackageStartupMessages({library(cobaltWren); library(ks)})
ball <- region_ball(c(0, 0, 0), 1)
mu <- 0.3; sdv <- 0.3; n <- 2646
in_ball <- function(m) rowSums(m^2) <= 1
gauss <- function(m) exp(rowSums(dnorm(m, mu, sdv, log = TRUE)))
set.seed(99)
u <- matrix(runif(3 * 4e5, -1, 1), ncol = 3)
mass <- 8 * mean(gauss(u) * in_ball(u))     # the Gaussian's mass inside the ball
truth <- function(m) ifelse(in_ball(m), gauss(m) / mass, 0)
sample_truth <- function(k) {
  out <- matrix(0, 0, 3)
  while (nrow(out) < k) {
    m <- matrix(rnorm(3 * 2 * k, mu, sdv), ncol = 3)
    out <- rbind(out, m[in_ball(m), , drop = FALSE])
  }
  out[seq_len(k), ]
}
args <- commandArgs(trailingOnly = TRUE)
quick <- "--quick" %in% args
args <- args[!startsWith(args, "--")]
seeds <- if (length(args)) as.integer(args) else if (quick) 1L else 1:3
for (s in seeds) {
  set.seed(s)
  x <- sample_truth(n)
  ev <- matrix(runif(3 * 6000, -1, 1), ncol = 3)
  ev <- ev[in_ball(ev), ][1:3000, ]
  f <- truth(ev)
  t_forest <- system.time(est <- predict(suppressWarnings(forest_density(x, ball, seed = s)), ev))[["elapsed"]]
  t_ks <- system.time(k <- ks::kde(x, H = ks::Hpi(x), eval.points = ev)$estimate)[["elapsed"]]
  rmse <- function(e) sqrt(mean((e - f)^2))
  cat(sprintf("seed %d: RMSE forest %.4f (%.1f s), ks Hpi %.4f (%.1f s); ratio forest/ks %.3f\n", s,
              rmse(est), t_forest, rmse(k), t_ks, rmse(est) / rmse(k)))
}

# The cost of a default fit and its 256 x 256 map against spatstat's
# density.ppp(edge = TRUE, sigma = bw.ppl) on the same grid: 1e4 clustered
# points in a 14-vertex polygon, three seeds, seconds as ratios within one run.
#
#   Rscript experiments/map-cost.R [--quick]
suppressPackageStartupMessages({library(cobaltWren); library(spatstat.geom); library(spatstat.explore)})
angle <- seq(0, 2 * pi, length.out = 15)[-15]
radius <- 1 + 0.3 * cos(3 * angle)
vx <- radius * cos(angle); vy <- radius * sin(angle)
poly <- region_polygon(vx, vy)
W <- owin(poly = list(x = vx, y = vy))
for (s in if ("--quick" %in% commandArgs(trailingOnly = TRUE)) 1L else 1:3) {
  set.seed(s)
  pts <- matrix(rnorm(4e4, sd = 0.35), ncol = 2)
  pts <- pts[contains(poly, pts), ][1:1e4, ]
  X <- ppp(pts[, 1], pts[, 2], window = W)
  t_forest <- system.time({
    fit <- suppressWarnings(forest_density(pts, poly, seed = s))
    im <- as.im(fit, dimyx = 256)
  })[["elapsed"]]
  t_kernel <- system.time({
    k <- density.ppp(X, sigma = bw.ppl(X), edge = TRUE, dimyx = 256)
  })[["elapsed"]]
  cat(sprintf("seed %d: forest fit + map %.2f s, density.ppp(bw.ppl) %.2f s, ratio %.2f; %s\n", s,
              t_forest, t_kernel, t_forest / t_kernel,
              if (is.null(fit$mixture)) "plain" else paste("mixture of depths",
                                                           paste(fit$mixture$depths, collapse = " "),
                                                           if (is.null(fit$warp)) "" else "(warped)")))
}

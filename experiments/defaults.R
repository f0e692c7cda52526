# Accuracy against time for the number of trees and the Monte Carlo points
# per leaf, at the depth select_depth() chooses, on the workloads with known
# densities (experiments/workloads.R); the largest fitted value over the truth on
# the uniform disk (spikes from leaves with tiny effective volumes); and the
# integral over the region of real windows with many pieces and holes.
#
#   Rscript experiments/defaults.R [--quick]
#
# Per workload at n = 1e3 and 1e4 (--quick: 1e3), the depth is chosen once
# (defaults, seed 1) and every n_trees x n_mc pair is fitted at it: the
# relative integrated squared error over 4000 uniform points of the region
# and the time of predict() there (best of 2). The windows' integrals are
# the mean of the density over 2e5 uniform points of the window times its
# area (spatstat's), at the rule's depth and at the chosen one.
source(file.path("bench", "common.R"))
source(file.path("experiments", "workloads.R"))

ns <- if (quick) 1e3 else c(1e3, 1e4)
trees <- c(10L, 30L, 100L)
mcs <- c(25L, 50L, 200L)

rows <- list()
for (wn in names(workloads)) {
  w <- workloads[[wn]]
  region <- w$region()
  set.seed(20240611)
  ev <- uniform_in(w, 4000)
  truth <- w$density(ev)
  for (n in ns) {
    set.seed(n + 17)
    x <- w$sample(n)
    depth <- select_depth(x, region, seed = 1L)$depth
    for (nt in trees) for (mc in mcs) {
      fit <- forest_density(x, region, n_trees = nt, max_depth = depth, n_mc = mc, seed = 1L)
      est <- NULL
      t <- best_time(est <- predict(fit, ev), reps = 2)
      rows[[length(rows) + 1L]] <- data.frame(
        workload = wn, n = n, depth = depth, n_trees = nt, n_mc = mc, seconds = t,
        rise = relative_ise(est, truth), max_over_truth = max(est / truth))
    }
  }
}
res <- do.call(rbind, rows)
res$rise_vs_30_50 <- ave(seq_len(nrow(res)), res$workload, res$n, FUN = function(i) {
  res$rise[i] / res$rise[i][res$n_trees[i] == 30L & res$n_mc[i] == 50L]
})
res$time_vs_30_50 <- ave(seq_len(nrow(res)), res$workload, res$n, FUN = function(i) {
  res$seconds[i] / res$seconds[i][res$n_trees[i] == 30L & res$n_mc[i] == 50L]
})
cat("Relative ISE and time of each n_trees x n_mc over those of 30 x 50, at the chosen depth\n")
agg <- aggregate(cbind(rise_vs_30_50, time_vs_30_50) ~ n_trees + n_mc + n, res,
                 function(v) exp(mean(log(v))))
print(format(agg, digits = 3), row.names = FALSE)
cat("\nLargest fitted value over the truth on the uniform disk\n")
print(format(res[res$workload == "disk", c("n", "depth", "n_trees", "n_mc", "max_over_truth")],
             digits = 3), row.names = FALSE)

if (requireNamespace("spatstat.data", quietly = TRUE)) {
  cat("\nIntegral over the window (goal: within 0.02 of 1), 30 trees\n")
  env <- new.env()
  for (name in c("chorley", "nbfires", "clmfires")) {
    utils::data(list = name, package = "spatstat.data", envir = env)
    X <- spatstat.geom::unmark(env[[name]])
    region <- as_region(X$window)
    set.seed(1)
    u <- cbind(runif(2e5, region$lower[1], region$upper[1]),
               runif(2e5, region$lower[2], region$upper[2]))
    box <- prod(region$upper - region$lower)
    for (depth in list(NULL, "cv")) for (mc in c(50L, 200L, 800L)) {
      t <- system.time(fit <- forest_density(X, max_depth = depth, n_mc = mc, seed = 1L))[[3]]
      t <- t + system.time(integral <- box * mean(predict(fit, u)))[[3]]
      cat(sprintf("%-9s n=%5d depth %2d (%-4s) n_mc %4d: integral %.4f  (%.1fs)\n", name, X$n,
                  fit$settings$max_depth, if (is.null(depth)) "rule" else depth, mc, integral, t))
    }
  }
}

# Monte Carlo points per leaf and trees at the depth rule, and the
# defaults: accuracy against time, spikes, and the integral over windows of
# several pieces.
#
#   Rscript experiments/leaf-points.R [--quick]
#
# - uniform on the unit disk (n = 10^3, 10^4, 10^5; --quick: up to 10^4):
#   RMSE relative to the truth at 4 * 10^4 uniform points in the disk, the
#   largest fitted value (at the training points) over the truth, and the
#   seconds of one predict() at the training points (for the defaults, the
#   fit's selection too);
# - the integral of the fit over real windows of several pieces: sf's Dare
#   county (three parts, thin barrier islands; 2000 uniform points) and
#   spatstat's nbfires window (its distinct fire locations), by probability()
#   over the whole region (randomised Halton points, with its standard error).
source(file.path("bench", "common.R"))

grid_trees <- c(30L, 100L)
grid_mc <- c(50L, 200L, 800L)
ns <- if (quick) c(1e3, 1e4) else c(1e3, 1e4, 1e5)

disk <- region_ball(c(0, 0), 1)
set.seed(2)
probe <- matrix(runif(8e4, -1, 1), ncol = 2)
probe <- probe[rowSums(probe^2) <= 1, ]
rows <- list()
for (n in ns) {
  angle <- runif(n, 0, 2 * pi)
  radius <- sqrt(runif(n))
  pts <- cbind(radius * cos(angle), radius * sin(angle))
  for (n_trees in grid_trees) for (n_mc in grid_mc) {
    fit <- forest_density(pts, disk, n_trees = n_trees, max_depth = "rule", n_mc = n_mc,
                          seed = 1L)
    seconds <- best_time(fitted_values <- predict(fit), reps = 2)
    estimate <- predict(fit, probe)
    rows[[length(rows) + 1]] <- data.frame(
      n = n, setting = "rule", depth = fit$settings$max_depth, n_trees = n_trees, n_mc = n_mc,
      rel_rmse = sqrt(mean((estimate * pi - 1)^2)), max_over_truth = max(fitted_values) * pi,
      seconds = seconds)
  }
  # The defaults: the depth by cross-validation (its selection timed with
  # the fit), the default points per leaf at that depth.
  fit_seconds <- best_time(fit <- forest_density(pts, disk, seed = 1L), reps = 1)
  seconds <- best_time(fitted_values <- predict(fit), reps = 2)
  rows[[length(rows) + 1]] <- data.frame(
    n = n, setting = "defaults", depth = fit$settings$max_depth, n_trees = fit$settings$n_trees,
    n_mc = fit$settings$n_mc, rel_rmse = sqrt(mean((predict(fit, probe) * pi - 1)^2)),
    max_over_truth = max(fitted_values) * pi, seconds = fit_seconds + seconds)
}
cat("Uniform on the unit disk: the depth rule, then the defaults (seconds: selection, fit and predict())\n")
print(format(do.call(rbind, rows), digits = 3), row.names = FALSE)

windows <- list()
if (requireNamespace("sf", quietly = TRUE)) {
  nc <- sf::st_transform(sf::st_read(system.file("shape/nc.shp", package = "sf"), quiet = TRUE),
                         32119)
  dare <- as_region(nc[nc$NAME == "Dare", ])
  candidates <- cbind(runif(2e5, dare$lower[1], dare$upper[1]),
                      runif(2e5, dare$lower[2], dare$upper[2]))
  windows$Dare <- list(x = candidates[contains(dare, candidates), ][1:2000, ], region = dare)
}
if (requireNamespace("spatstat.geom", quietly = TRUE)) {
  fires <- spatstat.geom::unmark(spatstat.data::nbfires)
  fires <- fires[!spatstat.geom::duplicated.ppp(fires)]
  windows$nbfires <- list(x = fires, region = NULL)
}
rows <- list()
for (name in names(windows)) {
  w <- windows[[name]]
  for (n_trees in grid_trees) for (n_mc in grid_mc) {
    fit <- if (is.null(w$region)) {
      forest_density(w$x, n_trees = n_trees, max_depth = "rule", n_mc = n_mc, seed = 1L)
    } else {
      forest_density(w$x, w$region, n_trees = n_trees, max_depth = "rule", n_mc = n_mc,
                     seed = 1L)
    }
    mass <- probability(fit, fit$region)
    rows[[length(rows) + 1]] <- data.frame(
      window = name, n = nrow(fit$x), depth = fit$settings$max_depth, n_trees = n_trees,
      n_mc = n_mc, integral = mass$estimate, std_error = mass$std_error)
  }
}
if (length(rows)) {
  cat("\nThe fit's integral over its region (1 is right)\n")
  print(format(do.call(rbind, rows), digits = 4), row.names = FALSE)
}

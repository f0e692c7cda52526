# The integral of the fit over its region, against the Monte Carlo points
# per leaf, on real windows of many pieces, thin parts and holes.
#
#   Rscript experiments/integral.R [--quick]
#
# Windows: spatstat.data's chorley, nbfires (distinct locations), clmfires,
# urkiola, gorillas and humberside (unmarked), and sf's Dare county (three
# parts with thin barrier islands; 2000 uniform points). Depths: the rule's
# and the cross-validated one (select_depth() once per window, n_mc = 50).
# For n_mc = 50, 100, 200, 400 and the default (n_mc = NULL, whose choice is
# shown): the integral by probability() over the whole region, averaged
# over three forests (seeds 1 to 3; one with --quick), with a standard error
# from the spread of the three (which holds the forests' own Monte Carlo
# noise beside probability()'s); the predicted integral of default_n_mc()'s
# model (1 + the predicted bias); and the seconds of one predict() at the
# training points (growth, counting and evaluation). Last, the seconds of
# default_n_mc() at each depth.
source(file.path("bench", "common.R"))

seeds <- if (quick) 1L else 1:3
windows <- list()
if (requireNamespace("spatstat.geom", quietly = TRUE) &&
    requireNamespace("spatstat.data", quietly = TRUE)) {
  env <- new.env()
  for (name in c("chorley", "nbfires", "clmfires", "urkiola", "gorillas", "humberside")) {
    utils::data(list = name, package = "spatstat.data", envir = env)
    X <- spatstat.geom::unmark(env[[name]])
    if (name == "nbfires") X <- X[!spatstat.geom::duplicated.ppp(X)]
    windows[[name]] <- list(x = X, region = as_region(X$window))
  }
}
if (requireNamespace("sf", quietly = TRUE)) {
  nc <- sf::st_transform(sf::st_read(system.file("shape/nc.shp", package = "sf"), quiet = TRUE),
                         32119)
  dare <- as_region(nc[nc$NAME == "Dare", ])
  set.seed(2)
  candidates <- cbind(runif(2e5, dare$lower[1], dare$upper[1]),
                      runif(2e5, dare$lower[2], dare$upper[2]))
  windows$Dare <- list(x = candidates[contains(dare, candidates), ][1:2000, ], region = dare)
}

rows <- list()
costs <- list()
for (name in names(windows)) {
  w <- windows[[name]]
  n <- if (is.matrix(w$x)) nrow(w$x) else w$x$n
  rule <- cobaltWren:::default_max_depth(n)
  cv <- select_depth(w$x, w$region, n_mc = 50L, seed = 1L)$depth
  for (depth in unique(c(rule, cv))) {
    seconds_default <- best_time(chosen <- cobaltWren:::default_n_mc(w$region, depth), reps = 3)
    costs[[length(costs) + 1]] <- data.frame(window = name, depth = depth, n_mc = chosen,
                                             default_n_mc_seconds = seconds_default)
    for (mc in list(50L, 100L, 200L, 400L, NULL)) {
      fits <- lapply(seeds, function(s) {
        forest_density(w$x, w$region, max_depth = depth, n_mc = mc, seed = s)
      })
      masses <- vapply(fits, function(fit) probability(fit, fit$region)$estimate, numeric(1))
      used <- fits[[1]]$settings$n_mc
      seconds <- best_time(predict(fits[[1]]), reps = 2)
      bias <- cobaltWren:::predicted_integral_bias(w$region, depth, used)
      rows[[length(rows) + 1]] <- data.frame(
        window = name, n = n, depth = depth, which = if (depth == rule) "rule" else "cv",
        n_mc = if (is.null(mc)) sprintf("default %d", used) else format(mc),
        integral = mean(masses),
        std_error = if (length(masses) > 1L) stats::sd(masses) / sqrt(length(masses)) else NA,
        predicted = 1 + bias, fit_seconds = seconds)
    }
  }
}
table <- do.call(rbind, rows)
cat("The fit's integral over its region (1 is right), mean of", length(seeds), "forest(s)\n")
print(format(table, digits = 4), row.names = FALSE)
explicit <- !startsWith(table$n_mc, "default")
measured <- table$integral[explicit] - 1
predicted <- table$predicted[explicit] - 1
cat(sprintf(paste("\nMeasured against predicted excess over the explicit n_mc: slope %.2f",
                  "(least squares through 0), correlation %.2f, largest miss %.4f\n"),
            sum(measured * predicted) / sum(predicted^2), stats::cor(measured, predicted),
            max(abs(measured - predicted))))
cat("\nThe cost of default_n_mc() (seconds, best of 3)\n")
print(format(do.call(rbind, costs), digits = 3), row.names = FALSE)

# The depth search's estimator calls on forked workers against serial:
# seconds and the identity of the results, on chorley and a clustered
# pattern of 1e4 points in a 14-vertex polygon.
#
#   Rscript bench/selection-workers.R [--quick]
source(file.path("bench", "common.R"))
suppressPackageStartupMessages(library(spatstat.geom))
options(cobaltWren.selection_seconds = Inf)
X <- unmark(spatstat.data::chorley)
set.seed(3)
angle <- seq(0, 2 * pi, length.out = 15)[-15]
radius <- 1 + 0.3 * cos(3 * angle)
poly <- region_polygon(radius * cos(angle), radius * sin(angle))
pts <- matrix(rnorm(4e4, sd = 0.35), ncol = 2)
pts <- pts[contains(poly, pts), ][1:1e4, ]
cases <- list(chorley = list(x = X, region = NULL, depths = 0:(if (quick) 14 else 17)),
              polygon = list(x = pts, region = poly, depths = 0:(if (quick) 12 else 16)))
for (name in names(cases)) {
  case <- cases[[name]]
  run <- function(workers) {
    args <- list(x = case$x, depths = case$depths, seed = 1L, workers = workers)
    if (!is.null(case$region)) args$region <- case$region
    do.call(select_depth, args)
  }
  t1 <- system.time(serial <- run(NULL))[["elapsed"]]
  t2 <- system.time(forked <- run(2L))[["elapsed"]]
  cat(sprintf("%-8s depths %d-%d: serial %.2f s, 2 forked workers %.2f s (%.2fx), identical: %s\n",
              name, min(case$depths), max(case$depths), t1, t2, t1 / t2, identical(serial, forked)))
}

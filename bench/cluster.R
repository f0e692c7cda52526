# What predict() on a cluster gains over the serial call, on the whole-call
# workload: d = 2, 10^5 training points on the unit disk, a 512 x 512 grid
# over its box, 100 trees of depth 13, n_mc = 50 (--quick: 2 * 10^4 points,
# a 256 x 256 grid, 30 trees of depth 11).
#
#   Rscript bench/cluster.R [--quick] [--workers N]
#
# For a compiled disk (region_cpp(), compiled on each worker before the
# first call is timed, as a persistent compile cache would have it) and for
# region_ball() (a shape, tested natively) and a vectorised R test of the
# disk, with N = 8 PSOCK workers:
#   serial   predict(fit, grid), best of 3;
#   first    the first predict() on a fresh cluster (the package is loaded
#            and the fit sent during it);
#   warm     later calls with the same fit, best of 3;
#   future   cluster = "future" with a multisession plan of N workers, warm.
# Ratios are serial / time (above 1 is faster). Beside them, what every
# worker must repeat, growing and counting the forest (a call with no
# evaluation rows), as a share of the serial call; it bounds the gain at
# serial / (growth and counting + evaluation / N). Every result is checked
# against the serial one, bit for bit.
source(file.path("bench", "common.R"))

args <- commandArgs(trailingOnly = TRUE)
n_workers <- if ("--workers" %in% args) as.integer(args[which(args == "--workers") + 1L]) else 8L
n_train <- if (quick) 2e4 else 1e5
side <- if (quick) 256L else 512L
n_trees <- if (quick) 30L else 100L
max_depth <- if (quick) 11L else 13L

set.seed(1)
angle <- runif(n_train, 0, 2 * pi)
radius <- sqrt(runif(n_train))
train <- cbind(radius * cos(angle), radius * sin(angle))
axis <- seq(-1, 1, length.out = side)
grid <- cbind(rep(axis, times = side), rep(axis, each = side))

regions <- list(
  compiled = region_cpp("x[0] * x[0] + x[1] * x[1] <= 1", c(-1, -1), c(1, 1)),
  shape = region_ball(c(0, 0), 1),
  vectorised = region_function(function(m) rowSums(m * m) <= 1, c(-1, -1), c(1, 1),
                               vectorised = TRUE))

new_workers <- function(region) {
  cl <- parallel::makePSOCKcluster(n_workers)
  set_paths <- function(paths) .libPaths(paths)
  environment(set_paths) <- globalenv()
  parallel::clusterCall(cl, set_paths, .libPaths())
  if (!is.null(region$cpp)) {
    # What a persistent compile cache would give a fresh worker.
    parallel::clusterCall(cl, function(source, d) {
      cobaltWren:::compiled_region_unit(source, d)
      NULL
    }, region$cpp$condition, region$dim)
  }
  cl
}

elapsed <- function(expr) system.time(expr, gcFirst = FALSE)[["elapsed"]]

cat(sprintf(paste("predict() on %d workers: %g training points, %d x %d grid, %d trees of depth %d,",
                  "n_mc = 50%s\n"), n_workers, n_train, side, side, n_trees, max_depth,
            if (quick) " (quick)" else ""))
rows <- list()
for (name in names(regions)) {
  fit <- forest_density(train, regions[[name]], n_trees = n_trees, max_depth = max_depth, n_mc = 50)
  invisible(predict(fit, grid[1, , drop = FALSE]))  # compiles a compiled region here
  serial_value <- predict(fit, grid)
  serial <- best_time(predict(fit, grid), reps = 3)
  growth <- best_time(cobaltWren:::density_values(fit, grid[0, , drop = FALSE]), reps = 3)

  cl <- new_workers(regions[[name]])
  first <- elapsed(first_value <- predict(fit, grid, cluster = cl))
  warm <- best_time(predict(fit, grid, cluster = cl), reps = 3)
  warm_value <- predict(fit, grid, cluster = cl)
  parallel::stopCluster(cl)

  # A build without cluster = "future" (an older one, run for comparison)
  # gets NA there.
  old_plan <- future::plan(future::multisession, workers = n_workers)
  takes_future <- !inherits(try(predict(fit, grid[1:n_workers, , drop = FALSE], cluster = "future"),
                                silent = TRUE), "try-error")
  future_time <- NA
  future_value <- serial_value
  if (takes_future) {
    if (!is.null(regions[[name]]$cpp)) invisible(predict(fit, grid, cluster = "future"))
    future_time <- best_time(predict(fit, grid, cluster = "future"), reps = 3)
    future_value <- predict(fit, grid, cluster = "future")
  }
  future::plan(old_plan)

  same <- identical(first_value, serial_value) && identical(warm_value, serial_value) &&
    identical(future_value, serial_value)
  rows[[name]] <- data.frame(
    region = name, serial_s = serial, growth_share = growth / serial, first_s = first,
    warm_s = warm, future_s = future_time, warm_gain = serial / warm, first_gain = serial / first,
    future_gain = serial / future_time, bound = serial / (growth + (serial - growth) / n_workers),
    identical = same)
}
res <- do.call(rbind, rows)
print(format(res, digits = 3), row.names = FALSE)
cat("\ngoals: warm_gain >= 2, first_gain >= 1 (first call no slower than serial); bound: the gain if\n",
    "the workers only split the evaluation and repeated the growth and counting\n", sep = "")
if (!all(res$identical)) stop("a cluster gave other densities than the serial call")

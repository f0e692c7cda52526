# Compiled regions across sessions. First, what the first use of a compiled
# condition costs in a new R session: compiled into an empty cache, loaded
# from the cache (goal: at most 0.5 s), and compiled with the cache turned
# off. Then predict() on a fresh PSOCK cluster of 8 workers against the
# serial call, with a compiled disk: the workers load the unit from the
# cache instead of compiling it (goal: the first call on a fresh cluster no
# slower than the serial call).
#
#   Rscript bench/region-cache.R [--quick]
#
# Every session is a fresh Rscript with the package attached; the time is
# its first contains() of the condition, measured inside it. The cache is a
# temporary directory of this run, never the user's.
source(file.path("bench", "common.R"))
cache <- file.path(tempdir(), "bench-region-cache")
options(cobaltWren.cache_dir = cache)
reps <- if (quick) 3L else 5L

first_use <- function(cache_dir, condition) {
  code <- paste0(
    "suppressPackageStartupMessages(library(cobaltWren));",
    "options(cobaltWren.cache_dir = ", deparse(cache_dir), ");",
    "r <- region_cpp(", deparse(condition), ", c(-1, -1), c(1, 1));",
    "cat(system.time(contains(r, c(0, 0)))[['elapsed']])")
  as.numeric(system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)), stdout = TRUE))
}
condition <- function(i) sprintf("x[0] * x[0] + x[1] * x[1] <= 0.%d", 900 + i)

compiled <- vapply(seq_len(reps), function(i) first_use(cache, condition(i)), numeric(1))
cached <- vapply(seq_len(reps), function(i) first_use(cache, condition(1)), numeric(1))
uncached <- vapply(seq_len(reps), function(i) first_use(FALSE, condition(1)), numeric(1))
cat("First use of a compiled condition in a new session, seconds (best and worst of", reps, "):\n")
print(format(data.frame(
  path = c("compiled into an empty cache", "loaded from the cache", "cache turned off (compiled)"),
  best = c(min(compiled), min(cached), min(uncached)),
  worst = c(max(compiled), max(cached), max(uncached))), digits = 3), row.names = FALSE)
cat(sprintf("loaded / compiled: %.3f; goal (loaded at most 0.5 s): %s\n",
            min(cached) / min(compiled), if (max(cached) <= 0.5) "met" else "MISSED"))

# ---- predict() on a fresh cluster ----------------------------------------------

n_train <- if (quick) 2e4 else 1e5
side <- if (quick) 256L else 512L
n_trees <- if (quick) 50L else 100L
depth <- if (quick) 11L else 13L
set.seed(1)
radius <- sqrt(runif(n_train))
angle <- runif(n_train, 0, 2 * pi)
train <- cbind(radius * cos(angle), radius * sin(angle))
disk <- region_cpp("x[0] * x[0] + x[1] * x[1] <= 1", c(-1, -1), c(1, 1))
fit <- forest_density(train, disk, n_trees = n_trees, max_depth = depth, n_mc = 50, seed = 3)
grid <- as.matrix(expand.grid(seq(-1, 1, length.out = side), seq(-1, 1, length.out = side)))
serial_time <- system.time(serial <- predict(fit, grid))[["elapsed"]]

workers <- 8L
started <- Sys.time()
cl <- parallel::makePSOCKcluster(workers)
set_paths <- function(paths) .libPaths(paths)
environment(set_paths) <- globalenv()
invisible(parallel::clusterCall(cl, set_paths, .libPaths()))
start_time <- as.numeric(difftime(Sys.time(), started, units = "secs"))
first_time <- system.time(first <- predict(fit, grid, cluster = cl))[["elapsed"]]
warm_time <- min(vapply(1:2, function(i) {
  system.time(predict(fit, grid, cluster = cl))[["elapsed"]]
}, numeric(1)))
parallel::stopCluster(cl)
stopifnot(identical(first, serial))
cat(sprintf(paste0("\npredict() of %d x %d points, %g training points, %d trees, depth %d, ",
                   "n_mc = 50, a compiled disk, %d PSOCK workers:\n"),
            side, side, n_train, n_trees, depth, workers))
print(format(data.frame(
  call = c("serial", "cluster start (makePSOCKcluster, library paths)",
           "first call on the fresh cluster", "warm cluster (best of 2)"),
  seconds = c(serial_time, start_time, first_time, warm_time),
  vs_serial = c(1, NA, first_time / serial_time, warm_time / serial_time)), digits = 3),
  row.names = FALSE)
cat(sprintf("goal (first call on a fresh cluster no slower than serial): %s\n",
            if (first_time <= serial_time) "met" else "MISSED"))

# The defaults on the synthetic cells of bench/workloads.R: the relative
# integrated squared error of forest_density() with its defaults over that of
# the best fixed configuration (a plain forest of 30 or 100 trees at every
# depth from 0 to floor(log2(n)) + 4), against the truth at uniform points of
# the region: mean((f - truth)^2) / mean(truth^2).
#
#   Rscript experiments/cells-defaults.R [--quick]
#
# Cells: the five workloads x n = 1e3 (3 samples), 1e4 (2), 1e5 (1); --quick:
# n = 1e3 and 1e4 only. COBALTWREN_BENCH_CORES (default 3) samples at once.
# A cell is met when the median of its samples' ratios is at most 1.15.
source(file.path("bench", "common.R"))
source(file.path("experiments", "workloads.R"))
samples <- if (quick) c(`1000` = 3, `10000` = 2) else c(`1000` = 3, `10000` = 2, `1e+05` = 1)
cores <- as.integer(Sys.getenv("COBALTWREN_BENCH_CORES", "3"))
relative_ise <- function(est, truth) mean((est - truth)^2) / mean(truth^2)

one_sample <- function(wn, n, s) {
  w <- workloads[[wn]]
  region <- w$region()
  set.seed(20240611)
  ev <- uniform_in(w, 4000)
  truth <- w$density(ev)
  set.seed(n + 17 + 1000 * (s - 1))
  x <- w$sample(n)
  t_default <- system.time(
    default <- relative_ise(predict(suppressWarnings(forest_density(x, region, seed = s)), ev),
                            truth))[["elapsed"]]
  depths <- seq.int(0L, floor(log2(n)) + 4L)
  fixed <- sapply(c(30L, 100L), function(n_trees) vapply(depths, function(D) {
    relative_ise(predict(forest_density(x, region, max_depth = D, n_trees = n_trees, seed = s), ev),
                 truth)
  }, numeric(1)))
  data.frame(workload = wn, d = w$d, n = n, sample = s, default = default, best_fixed = min(fixed),
             ratio = default / min(fixed), default_s = t_default)
}

res <- run_samples(samples, one_sample, cores)
print(format(res, digits = 3), row.names = FALSE)
cells <- aggregate(cbind(ratio, default_s) ~ workload + n, res, stats::median)
cat("\nMedians per cell\n")
print(format(cells[order(cells$n, cells$workload), ], digits = 3), row.names = FALSE)
cat(sprintf("\ndefaults within 1.15x of the best fixed configuration in %d of %d cells\n",
            sum(cells$ratio <= 1.15), nrow(cells)))

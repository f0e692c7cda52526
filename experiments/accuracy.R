# The depth chosen by select_depth() against the best fixed depth, on the
# workloads with known densities (experiments/workloads.R), and what the
# selection costs.
#
#   Rscript experiments/accuracy.R [--quick]
#
# Cells: five workloads x n = 1e3 (6 samples), 1e4 (4), 1e5 (2); --quick:
# n = 1e3, 2 samples. COBALTWREN_BENCH_CORES (default 4) cells' samples run
# at once, in forked processes.
#
# Per sample: the selection with the defaults (5 folds, 30 trees, 50 Monte
# Carlo points per leaf, seed s), then a forest at every depth from 0 to
# floor(log2(n)) + 1 (the selection's candidates), each scored by its
# relative integrated squared error against the truth over uniform points
# of the region: mean((f - truth)^2) / mean(truth^2). The ratio is the
# chosen depth's error over the best fixed depth's (goal: <= 1.15); a cell
# is met when the median of its samples' ratios is. The time ratio is the
# whole selection over one fit at the chosen depth (predict() at the n
# training points: growth, counting and evaluation, the best of two).
source(file.path("bench", "common.R"))
source(file.path("experiments", "workloads.R"))

samples <- if (quick) c(`1000` = 2) else c(`1000` = 6, `10000` = 4, `1e+05` = 2)
cores <- as.integer(Sys.getenv("COBALTWREN_BENCH_CORES", "4"))
n_eval <- 4000

one_sample <- function(wn, n, s) {
  w <- workloads[[wn]]
  region <- w$region()
  set.seed(20240611)
  ev <- uniform_in(w, n_eval)
  truth <- w$density(ev)
  set.seed(n + 17 + 1000 * (s - 1))
  x <- w$sample(n)
  sel <- NULL
  t_select <- system.time(sel <- select_depth(x, region, seed = s))[["elapsed"]]
  depths <- seq.int(0L, floor(log2(n)) + 1L)
  rise <- vapply(depths, function(D) {
    fit <- forest_density(x, region, max_depth = D, seed = s)
    relative_ise(predict(fit, ev), truth)
  }, numeric(1))
  chosen <- forest_density(x, region, max_depth = sel$depth, seed = s)
  t_fit <- best_time(predict(chosen), reps = 2)
  rule <- cobaltWren:::default_max_depth(n)
  best <- which.min(rise)
  data.frame(workload = wn, d = w$d, n = n, sample = s, chosen = sel$depth, best = depths[best],
             rule = rule, ratio = rise[depths == sel$depth] / rise[best],
             ratio_rule = rise[depths == rule] / rise[best], select_s = t_select, fit_s = t_fit,
             time_ratio = t_select / t_fit, scored = nrow(sel$curve))
}

res <- run_samples(samples, one_sample, cores)
cat("Relative ISE of the chosen depth and of the rule over the best fixed depth; selection time over one fit\n")
print(format(res, digits = 3), row.names = FALSE)

cells <- aggregate(cbind(ratio, ratio_rule, time_ratio, select_s) ~ workload + n, res, stats::median)
cells <- cells[order(cells$n, cells$workload), ]
cat("\nMedians per cell\n")
print(format(cells, digits = 3), row.names = FALSE)
cat(sprintf("\nchosen depth within 1.15x of the best in %d of %d cells (rule: %d); selection at most 10x one fit in %d of %d (median %.1fx); longest selection %.1f s\n",
            sum(cells$ratio <= 1.15), nrow(cells), sum(cells$ratio_rule <= 1.15),
            sum(cells$time_ratio <= 10), nrow(cells), median(res$time_ratio), max(res$select_s)))

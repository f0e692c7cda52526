# The depth chosen by select_depth() against the best fixed depth, on the
# workloads with known densities (bench/workloads.R), and what the
# selection costs.
#
#   Rscript bench/accuracy.R [--quick]
#
# Per workload and n (1e3 and 1e4; --quick: 1e3): the selection with the
# defaults (5 folds, 30 trees, 50 Monte Carlo points per leaf, 10000
# integral points, seed 1), then a forest at every depth from 0 to
# floor(log2(n)) + 1 (the selection's candidates), each scored by its
# relative integrated squared error against the truth over uniform points
# of the region: mean((f - truth)^2) / mean(truth^2). The ratio is the
# chosen depth's error over the best fixed depth's (goal: <= 1.15). The
# time ratio is the whole selection over one fit at the chosen depth
# (predict() at the n training points: growth, counting and evaluation),
# both the best of a few runs.
source(file.path("bench", "common.R"))
source(file.path("bench", "workloads.R"))

ns <- if (quick) 1e3 else c(1e3, 1e4)
n_eval <- if (quick) 2000 else 4000
reps <- if (quick) 1 else 2

rows <- list()
for (wn in names(workloads)) {
  w <- workloads[[wn]]
  region <- w$region()
  set.seed(20240611)
  ev <- uniform_in(w, n_eval)
  truth <- w$density(ev)
  for (n in ns) {
    set.seed(n + 17)
    x <- w$sample(n)
    sel <- NULL
    t_select <- best_time(sel <- select_depth(x, region, seed = 1L), reps = reps)
    depths <- seq.int(0L, floor(log2(n)) + 1L)
    rise <- vapply(depths, function(D) {
      fit <- forest_density(x, region, max_depth = D, seed = 1L)
      relative_ise(predict(fit, ev), truth)
    }, numeric(1))
    chosen <- forest_density(x, region, max_depth = sel$depth, seed = 1L)
    t_fit <- best_time(predict(chosen), reps = reps + 1)
    rule <- cobaltWren:::default_max_depth(n)
    best <- which.min(rise)
    rows[[length(rows) + 1L]] <- data.frame(
      workload = wn, d = w$d, n = n, chosen = sel$depth, best = depths[best],
      rule = rule, rise_chosen = rise[depths == sel$depth], rise_best = rise[best],
      rise_rule = rise[depths == rule], ratio = rise[depths == sel$depth] / rise[best],
      ratio_rule = rise[depths == rule] / rise[best], select_s = t_select, fit_s = t_fit,
      time_ratio = t_select / t_fit, scored = nrow(sel$curve))
    r <- rows[[length(rows)]]
    cat(sprintf("%-8s n=%6d chosen %2d best %2d rule %2d  rISE ratio %.3f (rule %.3f)  select %.2fs = %.1f fits\n",
                wn, n, r$chosen, r$best, r$rule, r$ratio, r$ratio_rule, r$select_s, r$time_ratio))
  }
}
res <- do.call(rbind, rows)
cat("\nRelative ISE of the chosen depth and of the rule over the best fixed depth; selection time over one fit\n")
print(format(res, digits = 3), row.names = FALSE)
cat(sprintf("\nchosen depth within 1.15x of the best in %d of %d cells (rule: %d); selection at most 10x one fit in %d of %d (median %.1fx)\n",
            sum(res$ratio <= 1.15), nrow(res), sum(res$ratio_rule <= 1.15), sum(res$time_ratio <= 10),
            nrow(res), median(res$time_ratio)))

# A box region that fills its bounding box: the default one Monte Carlo
# point per leaf against 50, in time and accuracy.
#
#   Rscript experiments/box-points.R [--quick]
#
# The square and the 5-D box of experiments/workloads.R, n = 1e4 and 1e5
# (--quick: 1e4): the selection and one fit at its depth (predict() at the
# training points, best of two), and the fit's relative integrated squared
# error over 4000 uniform points, with n_mc = 1 and n_mc = 50. Every point
# of such a box is inside it, so both give exact leaf volumes; they differ
# in the numbers drawn and so in which random trees grow.
source(file.path("bench", "common.R"))
source(file.path("experiments", "workloads.R"))

ns <- if (quick) 1e4 else c(1e4, 1e5)
rows <- list()
for (wn in c("square", "box5")) for (n in ns) {
  w <- workloads[[wn]]
  region <- w$region()
  set.seed(20240611)
  ev <- uniform_in(w, 4000)
  truth <- w$density(ev)
  set.seed(n + 17)
  x <- w$sample(n)
  for (n_mc in c(1L, 50L)) {
    sel <- NULL
    select_s <- best_time(sel <- select_depth(x, region, n_mc = n_mc, seed = 1L), reps = 1)
    fit <- forest_density(x, region, max_depth = sel$depth, n_mc = n_mc, seed = 1L)
    fit_s <- best_time(predict(fit), reps = 2)
    rows[[length(rows) + 1L]] <- data.frame(
      workload = wn, n = n, n_mc = n_mc, depth = sel$depth, select_s = select_s, fit_s = fit_s,
      rise = relative_ise(predict(fit, ev), truth))
  }
}
res <- do.call(rbind, rows)
cat("One Monte Carlo point per leaf (the default for such a box) against 50\n")
print(format(res, digits = 3), row.names = FALSE)
pairs <- split(res, interaction(res$workload, res$n, drop = TRUE))
for (p in pairs) {
  cat(sprintf("%-6s n=%6g: selection %.2fx, fit %.2fx the time of n_mc = 50\n", p$workload[1],
              p$n[1], p$select_s[1] / p$select_s[2], p$fit_s[1] / p$fit_s[2]))
}

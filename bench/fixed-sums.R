# What the sums in a fixed order (R/fixed-sums.R) cost a default fit: the
# default fit (the search, its mixture's EM, the warp) on chorley and on
# 10^4 points in the unit square, as built and with the fixed sums swapped
# for R's own (sum(), mean(), colSums(), rowSums(), var(), %*%), whose
# results differ between platforms. Timed interleaved in one session, best
# of three; the ratio is fixed / R's own.
#
#   Rscript bench/fixed-sums.R [--quick]
source(file.path("bench", "common.R"))

ns <- asNamespace("cobaltWren")
fixed <- c("fixed_sum", "fixed_mean", "fixed_col_sums", "fixed_row_sums",
           "fixed_var", "fixed_sd", "mixture_rows")
as_built <- mget(fixed, envir = ns)
r_own <- list(fixed_sum = function(x) sum(x), fixed_mean = function(x) mean(x),
              fixed_col_sums = function(m) unname(colSums(m)),
              fixed_row_sums = function(m) unname(rowSums(m)),
              fixed_var = function(x) stats::var(x), fixed_sd = function(x) stats::sd(x),
              mixture_rows = function(components, weights) drop(components %*% weights))
use_sums <- function(functions) {
  for (name in names(functions)) {
    unlockBinding(name, ns)
    assign(name, functions[[name]], envir = ns)
    lockBinding(name, ns)
  }
}
on.exit(use_sums(as_built))

chorley <- spatstat.geom::unmark(spatstat.data::chorley)
set.seed(1)
n_square <- if (quick) 2000L else 10000L
square_points <- cbind(stats::rbeta(n_square, 2, 5), stats::runif(n_square))
square <- region_box(c(0, 0), c(1, 1))
workloads <- list(
  chorley = quote(suppressWarnings(forest_density(chorley, seed = 1L))),
  square = quote(suppressWarnings(forest_density(square_points, square, seed = 1L))))

reps <- if (quick) 1L else 3L
times <- matrix(NA_real_, reps * 2L, length(workloads),
                dimnames = list(rep(c("fixed", "R's own"), reps), names(workloads)))
for (r in seq_len(reps)) {
  for (kind in c("fixed", "R's own")) {
    use_sums(if (kind == "fixed") as_built else r_own)
    for (w in names(workloads)) {
      times[2L * r - (kind == "fixed"), w] <- system.time(eval(workloads[[w]]))[["elapsed"]]
    }
  }
}
use_sums(as_built)
best <- rbind(fixed = apply(times[rownames(times) == "fixed", , drop = FALSE], 2, min),
              own = apply(times[rownames(times) == "R's own", , drop = FALSE], 2, min))
cat(sprintf("default fit, %-8s fixed sums %6.2f s, R's own %6.2f s: ratio %.2f\n",
            colnames(best), best["fixed", ], best["own", ], best["fixed", ] / best["own", ]),
    sep = "")

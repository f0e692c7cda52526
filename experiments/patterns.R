# Held-out log-likelihood per point on real point patterns with irregular
# windows (spatstat.data), the forest against spatstat's edge-corrected
# kernel estimates, each with its own selection inside every fold.
#
#   Rscript experiments/patterns.R [--quick]
#
# Per pattern (marks dropped, ties kept; at most 3000 points, a seeded
# subsample beyond that; --quick: chorley and gorillas only), 5 folds from
# one seeded permutation. In each fold the estimators see only the other
# folds' points and the window:
#   forest         forest_density() with its defaults: the depth chosen by
#                  cross-validation in the fold, the default Monte Carlo points;
#   forest (rule)  forest_density(max_depth = "rule"), the depth rule;
#   diggle, ppl    densityfun.ppp(edge = TRUE) with sigma from bw.diggle() or
#                  bw.ppl() on the fold's points, divided by their number
#                  (an intensity into a density);
#   adaptive       adaptive.density() (the tessellation method's default),
#                  looked up at the held-out points, divided likewise.
# Reported: the mean of log(density) over the held-out points (-Inf when
# one of them gets density 0), the share of held-out points with density 0,
# the median of log(density) and the seconds of fitting and evaluating all
# folds.
source(file.path("bench", "common.R"))
suppressPackageStartupMessages({
  library(spatstat.geom)
  library(spatstat.explore)
})

names_all <- c("chorley", "gorillas", "urkiola", "humberside", "nbfires", "clmfires")
pattern_names <- if (quick) c("chorley", "gorillas") else names_all
n_folds <- 5L

heldout <- function(fit_fold, X, folds) {
  out <- numeric(X$n)
  seconds <- system.time(for (k in seq_len(n_folds)) {
    test <- folds == k
    out[test] <- fit_fold(X[!test], X[test])
  })[["elapsed"]]
  list(logd = log(out), seconds = seconds)
}

kernel_fold <- function(bandwidth) {
  function(train, test) {
    f <- densityfun(train, sigma = bandwidth(train), edge = TRUE)
    f(test$x, test$y) / train$n
  }
}

estimators <- list(
  forest = function(train, test) {
    predict(forest_density(train, seed = 1L), cbind(test$x, test$y))
  },
  `forest (rule)` = function(train, test) {
    predict(forest_density(train, max_depth = "rule", seed = 1L), cbind(test$x, test$y))
  },
  diggle = kernel_fold(function(X) suppressWarnings(bw.diggle(X))),
  ppl = kernel_fold(function(X) suppressWarnings(bw.ppl(X))),
  adaptive = function(train, test) {
    im <- adaptive.density(train)
    safelookup(im, test) / train$n
  }
)

rows <- list()
for (name in pattern_names) {
  X <- unmark(get(name, envir = asNamespace("spatstat.data")))
  set.seed(7)
  if (X$n > 3000) X <- X[sample.int(X$n, 3000)]
  folds <- sample(rep_len(seq_len(n_folds), X$n))
  for (est in names(estimators)) {
    r <- tryCatch(heldout(estimators[[est]], X, folds),
                  error = function(e) list(logd = NA_real_, seconds = NA_real_,
                                           error = conditionMessage(e)))
    rows[[length(rows) + 1]] <- data.frame(
      pattern = name, n = X$n, ties = sum(duplicated(X)), estimator = est,
      mean_loglik = mean(r$logd), zero_share = mean(r$logd == -Inf),
      median_loglik = stats::median(r$logd), seconds = r$seconds)
  }
}
res <- do.call(rbind, rows)
cat("Held-out log-likelihood per point, 5 folds (higher is better)\n")
print(format(res, digits = 4), row.names = FALSE)

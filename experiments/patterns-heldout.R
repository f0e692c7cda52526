# Held-out log-likelihood per point on real point patterns (spatstat.data),
# the forest's defaults against spatstat's and sparr's edge-corrected kernel
# estimates, every estimator with its whole selection inside each fold.
#
#   Rscript experiments/patterns-heldout.R [--quick] [pattern ...]
#
# Per pattern (marks dropped, ties kept; at most 3000 points, a seeded
# subsample beyond that), 5 folds from one seeded permutation. In each fold
# the estimators see only the other folds' points and the window:
#   forest     forest_density() with its defaults (seed 1), predicted at the
#              held-out points;
#   forest30   the previous defaults' shape: max_depth = "cv", score = "lsq",
#              mixture = FALSE, 30 trees (the old search without its cap);
#   diggle, ppl  densityfun(edge = TRUE), sigma from bw.diggle() / bw.ppl() on
#              the fold's points, divided by their number;
#   adaptive   spatstat's adaptive.density() (tessellation default);
#   sparr      sparr::bivariate.density(h0 = OS(), adapt = TRUE,
#              edge = "diggle"), looked up at the held-out points.
# Reported: mean log density over the held-out points (-Inf with a zero),
# the share of zeros, and seconds per fold (fit + evaluation).
suppressPackageStartupMessages({
  library(cobaltWren); library(spatstat.geom); library(spatstat.explore); library(sparr)
})
args <- commandArgs(trailingOnly = TRUE)
quick <- "--quick" %in% args
args <- args[!startsWith(args, "--")]
pattern_names <- if (length(args)) args else if (quick) c("chorley", "gorillas") else
  c("chorley", "gorillas", "urkiola", "humberside", "nbfires", "clmfires")
n_folds <- 5L
xy <- function(X) cbind(X$x, X$y)

estimators <- list(
  forest = function(train, test) predict(suppressWarnings(forest_density(train, seed = 1L)), xy(test)),
  diggle = function(train, test) {
    f <- densityfun(train, sigma = suppressWarnings(bw.diggle(train)), edge = TRUE)
    f(test$x, test$y) / train$n
  },
  ppl = function(train, test) {
    f <- densityfun(train, sigma = suppressWarnings(bw.ppl(train)), edge = TRUE)
    f(test$x, test$y) / train$n
  },
  adaptive = function(train, test) safelookup(adaptive.density(train), test) / train$n,
  sparr = function(train, test) {
    d <- suppressWarnings(bivariate.density(train, h0 = OS(train), adapt = TRUE, edge = "diggle",
                                            verbose = FALSE))
    safelookup(d$z, test)
  }
)

rows <- list()
for (name in pattern_names) {
  X <- unmark(get(name, envir = asNamespace("spatstat.data")))
  if (!is.null(X$window) && X$window$type == "mask") X$window <- as.polygonal(X$window)
  set.seed(7)
  if (X$n > 3000) X <- X[sample.int(X$n, 3000)]
  folds <- sample(rep_len(seq_len(n_folds), X$n))
  for (est in names(estimators)) {
    out <- numeric(X$n)
    err <- NULL
    secs <- system.time(for (k in seq_len(n_folds)) {
      test <- folds == k
      v <- tryCatch(estimators[[est]](X[!test], X[test]), error = function(e) {
        err <<- conditionMessage(e); rep(NA_real_, sum(test))
      })
      out[test] <- v
    })[["elapsed"]]
    logd <- log(out)
    r <- data.frame(pattern = name, n = X$n, estimator = est, mean_loglik = mean(logd),
                    finite_loglik = mean(logd[is.finite(logd)]), zero_share = mean(out == 0, na.rm = TRUE),
                    seconds_per_fold = secs / n_folds, error = if (is.null(err)) "" else substr(err, 1, 60))
    rows[[length(rows) + 1L]] <- r
    cat(sprintf("%-11s %-9s loglik %8.4f zeros %.4f  %6.2f s/fold %s\n", name, est, r$mean_loglik,
                r$zero_share, r$seconds_per_fold, r$error))
  }
}
res <- do.call(rbind, rows)
out_file <- Sys.getenv("COBALTWREN_EXPERIMENT_OUT", file.path(tempdir(), "patterns-heldout.rds"))
saveRDS(res, out_file)
cat("\nThe defaults against the best kernel (gap in nats per point; >= -0.01 is level or ahead),\n",
    "and the forest's seconds per fold over the best kernel's and over the fastest finite one's\n")
for (name in unique(res$pattern)) {
  r <- res[res$pattern == name, ]
  kern <- r[r$estimator %in% c("diggle", "ppl", "adaptive", "sparr"), ]
  best <- kern[which.max(kern$mean_loglik), ]
  forest <- r[r$estimator == "forest", ]
  fastest <- min(kern$seconds_per_fold[is.finite(kern$mean_loglik)])
  cat(sprintf("%-11s forest %8.4f best kernel %-8s %8.4f gap %+7.4f time / best %.2f, / fastest %.2f\n",
              name, forest$mean_loglik, best$estimator, best$mean_loglik,
              forest$mean_loglik - best$mean_loglik, forest$seconds_per_fold / best$seconds_per_fold,
              forest$seconds_per_fold / fastest))
}

# The statistical error of a fit by the bootstrap: the training points are
# resampled with replacement B times and the forest is refitted on each
# resample with the fit's own region, settings and seed. The partitions and
# the leaves' volumes do not depend on the points (only the counts do), so
# every refit grows the same trees as the fit, and the spread of the refits
# is the spread that comes from the sample alone. Each refit is one call of
# the estimator that evaluates everything asked for at once; the refits may
# run on a cluster's or a future plan's workers. The resamples are drawn by
# R's Mersenne Twister from the fit's seed, with the session's generator left
# alone, so the standard errors are reproducible.

# The resamples of a fit: B vectors of row numbers.
bootstrap_resamples <- function(fit, B) {
  n <- nrow(fit$x)
  with_forest_seed(fit$seed, lapply(seq_len(B), function(b) sample.int(n, n, replace = TRUE)))
}

# What every refit gives, one element per resample in the resamples' order:
# its densities at the rows of `payload` (`what = "density"`), or its
# estimates of the subregions of the quadrature plan `payload` (`what =
# "plan"`), each refit reduced where it runs so that only its results are
# kept.
bootstrap_refits <- function(fit, B, what, payload, cluster, call) {
  resamples <- bootstrap_resamples(fit, B)
  object <- fit[intersect(c("x", "region", "settings", "seed", "mixture", "warp"), names(fit))]
  if (is.null(cluster)) {
    return(lapply(resamples, bootstrap_refit, object = object, what = what, payload = payload))
  }
  check_portable_region(object$region, "fit$region", call)
  bootstrap_on_workers(object, resamples, what, payload, cluster, call)
}

# One refit: the fit with the resampled rows.
bootstrap_refit <- function(rows, object, what, payload) {
  object$x <- object$x[rows, , drop = FALSE]
  if (what == "density") {
    if (nrow(payload) == 0L) return(numeric(0))
    return(density_values(object, payload))
  }
  colMeans(plan_estimates(payload, plan_densities(object, payload)))
}

# The resamples split into one block per worker; the results come back in
# the resamples' order, so they are those of the serial run, bit for bit.
bootstrap_on_workers <- function(object, resamples, what, payload, cluster, call) {
  n_blocks <- min(length(resamples),
                  if (identical(cluster, "future")) future_blocks() else length(cluster))
  blocks <- lapply(parallel::splitIndices(length(resamples), n_blocks),
                   function(k) resamples[k])
  values <- if (identical(cluster, "future")) {
    on_workers(future.apply::future_lapply(blocks, on_worker, task = "bootstrap_worker",
                                           object = object, what = what, payload = payload,
                                           cache_dir = getOption("cobaltWren.cache_dir"),
                                           future.seed = NULL, future.chunk.size = 1L,
                                           future.packages = character()),
               call)
  } else {
    on_workers(parallel::clusterApply(cluster[seq_along(blocks)], blocks, on_worker,
                                      task = "bootstrap_worker", object = object, what = what,
                                      payload = payload,
                                      cache_dir = getOption("cobaltWren.cache_dir")),
               call)
  }
  unlist(values, recursive = FALSE, use.names = FALSE)
}

# A worker's share of the refits (through on_worker()).
bootstrap_worker <- function(block, object, what, payload) {
  lapply(block, bootstrap_refit, object = object, what = what, payload = payload)
}

# The bootstrap of probability(): every refit integrates every subregion of
# the plan with the same quadrature points as the fit, so the spread of the
# refits' estimates is the sample's alone, apart from the quadrature.
bootstrap_probabilities <- function(fit, plan, B, cluster, call, scale = 1) {
  refits <- bootstrap_refits(fit, B, "plan", plan, cluster, call)
  estimates <- matrix(unlist(refits, use.names = FALSE), nrow = B, byrow = TRUE) * scale
  list(estimates = estimates, std_error = apply(estimates, 2L, stats::sd), B = B)
}

# What predict() returns for the rows of `points`: the densities (or
# intensities), or with `se`, a data frame of them and their bootstrap
# standard errors.
predicted_values <- function(object, points, cluster, mask, log, intensity, se, B,
                             call = sys.call(-1L)) {
  scale <- value_scale(object, intensity)
  values <- masked_density_values(object, points, cluster, mask) * scale
  if (!se) return(if (log) base::log(values) else values)
  inside <- if (mask) contains(object$region, points) else rep(TRUE, nrow(points))
  std_error <- numeric(nrow(points))
  if (any(inside)) {
    rows <- points[inside, , drop = FALSE]
    refits <- bootstrap_refits(object, B, "density", rows, cluster, call)
    std_error[inside] <- apply(matrix(unlist(refits, use.names = FALSE), nrow(rows), B), 1L,
                               stats::sd) * scale
  }
  stats::setNames(data.frame(values, std_error), c(value_name(intensity), "std_error"))
}

check_se_kind <- function(se, call = sys.call(-1L)) {
  if (!is.character(se) || length(se) != 1L || is.na(se) || !se %in% c("quadrature", "bootstrap")) {
    abort_arg("se", "\"quadrature\" or \"bootstrap\"", se, call)
  }
  se
}

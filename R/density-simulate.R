# Points drawn from a fit's estimate by rejection sampling: uniform
# candidates in the region, each kept with probability density / envelope.

#' Simulate points from a forest density estimate
#'
#' Draws `nsim` samples of `n` points each from the estimated density (the
#' fit itself, not a refit), by rejection sampling. Candidates are drawn
#' uniformly in the region's bounding box, those outside the region dropped,
#' and the densities of a round of candidates computed in one call of the
#' estimator; a candidate is kept with probability density / M. The
#' envelope M is the largest density among the first round's candidates (at
#' least 16384 of them). Later rounds, sized from the acceptance rate seen
#' so far, use the same M.
#'
#' Accuracy: the points follow the density exactly where it is at most M.
#' The estimate is constant on the leaves of each tree, so its maximum sits
#' on a set of positive volume, which uniform candidates miss only when it
#' is small; where a later candidate's density exceeds M, the points follow
#' min(density, M) there instead. The mass of the density above M, as the
#' candidates estimate it, is returned as the attribute `"clipped_mass"`: the
#' total variation distance between the draws' distribution and the
#' estimate is at most twice that mass. It is 0 unless a candidate above M
#' was seen. Each round grows the forest again (one estimator call, the time
#' of a `predict()`); about 1 / (M x region volume) candidates are needed
#' per point.
#'
#' @param object A `"cobaltWren_density"` object from [forest_density()].
#' @param nsim Number of samples (a whole number >= 1).
#' @param seed `NULL` to draw from R's generator as it stands (which moves
#'   on, as for other `simulate()` methods), or one whole number: the draws
#'   then come from R's Mersenne Twister seeded with it, and R's
#'   random-number state is left as it was.
#' @param n Points per sample; by default as many as the fit was made from.
#' @param ... Not used (named in a warning of class
#'   `"cobaltWren_unused_arguments"`).
#' @return A list of `nsim` samples, each a matrix of `n` rows with the
#'   training points' column names, or, for a fit of a spatstat point
#'   pattern (or a window given as `region`), a spatstat `solist` of point
#'   patterns in the fit's window. Attributes: `"seed"` (the seed, or R's
#'   `.Random.seed` before the draws), `"envelope"` (M), `"clipped_mass"`
#'   and `"candidates"` (how many were drawn).
#' @examples
#' set.seed(1)
#' pts <- cbind(rbeta(400, 2, 5), runif(400))
#' fit <- forest_density(pts, region_box(c(0, 0), c(1, 1)), n_trees = 10, n_mc = 20,
#'                       max_depth = 5)
#' sims <- simulate(fit, nsim = 2, seed = 3)
#' dim(sims[[1]])
#' attr(sims, "clipped_mass")
#' @importFrom stats simulate
#' @export
simulate.cobaltWren_density <- function(object, nsim = 1, seed = NULL, n = NULL, ...) {
  call <- sys.call()
  warn_unused_arguments(dots_names(...), "simulate", c("object", "nsim", "seed", "n"), call)
  object <- check_density_object(object, "object", call)
  nsim <- check_whole(nsim, "nsim", min = 1, max = 1e6, call = call)
  n <- if (is.null(n)) nrow(object$x) else check_whole(n, "n", min = 1, max = 1e8, call = call)
  if (as.double(n) * nsim > 1e8) {
    abort_bad_input(sprintf("`n` x `nsim` must be at most 1e8 points, not %s.",
                            format_number(as.double(n) * nsim)), call = call)
  }
  if (!is.null(seed)) seed <- check_whole(seed, "seed", min = -.Machine$integer.max, call = call)
  if (is.null(seed)) {
    if (!exists(".Random.seed", envir = globalenv(), inherits = FALSE)) stats::runif(1)
    state <- get(".Random.seed", envir = globalenv())
    drawn <- rejection_sample(object, n * nsim)
  } else {
    state <- seed
    drawn <- with_forest_seed(seed, rejection_sample(object, n * nsim))
  }
  points <- drawn$points
  colnames(points) <- colnames(object$x)
  samples <- lapply(seq_len(nsim), function(k) points[seq_len(n) + (k - 1) * n, , drop = FALSE])
  window <- object$region$spatial
  if (inherits(window, "owin") && requireNamespace("spatstat.geom", quietly = TRUE)) {
    samples <- spatstat.geom::as.solist(lapply(samples, function(m) {
      spatstat.geom::ppp(m[, 1], m[, 2], window = window, check = FALSE)
    }))
  }
  structure(samples, seed = state, envelope = drawn$envelope, clipped_mass = drawn$clipped_mass,
            candidates = drawn$candidates)
}

# `total` points by rejection from R's generator as it stands.
rejection_sample <- function(fit, total) {
  r <- fit$region
  d <- r$dim
  volume <- box_volume(r$lower, r$upper)
  kept <- list()
  n_kept <- 0
  envelope <- NULL
  above <- 0
  candidates <- 0
  rate <- NULL
  while (n_kept < total) {
    remaining <- total - n_kept
    size <- if (is.null(rate)) 4 * remaining else 1.25 * remaining / rate
    size <- as.integer(min(2^22, max(16384, ceiling(size))))
    u <- matrix(stats::runif(size * d), size, d, byrow = TRUE)
    points <- u
    for (j in seq_len(d)) points[, j] <- r$lower[j] + u[, j] * (r$upper[j] - r$lower[j])
    keep <- stats::runif(size)
    density <- densities_with_mask(fit, points)$density
    if (is.null(envelope)) {
      envelope <- max(density)
      if (!(envelope > 0)) {
        abort(paste("The estimate is 0 at every candidate point, so no points can be drawn from",
                    "it; its region may be too small a part of its bounding box."),
              "cobaltWren_simulation_failed")
      }
    }
    candidates <- candidates + size
    above <- above + sum(pmax(density - envelope, 0))
    accepted <- which(keep * envelope < density)
    kept[[length(kept) + 1L]] <- points[accepted, , drop = FALSE]
    n_kept <- n_kept + length(accepted)
    rate <- max(n_kept, 1) / candidates
  }
  points <- do.call(rbind, kept)[seq_len(total), , drop = FALSE]
  list(points = points, envelope = envelope, clipped_mass = volume * above / candidates,
       candidates = candidates)
}

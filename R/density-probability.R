#' Probability of a subregion
#'
#' The estimated probability that a point of the density lies in
#' `subregion`: the integral of the density over the part of `subregion`
#' inside the fit's region. The density is 0 outside the region, so a
#' subregion that reaches beyond it counts only its intersection with the
#' region; one that misses the region's bounding box has probability 0.
#'
#' The integral is estimated by randomised quasi-Monte Carlo over the box
#' shared by the subregion's and the region's bounding boxes: `n` points
#' of the Halton sequence, shifted modulo 1 by a uniform random vector
#' (Cranley and Patterson's rotation), give one unbiased estimate, the box's
#' volume times the mean density over the points inside both regions. The
#' estimate is the mean of `replicates` such estimates, each with its own
#' shift, and its standard error is their standard deviation over
#' `sqrt(replicates)`. The shifts are drawn by R's Mersenne Twister from
#' the fit's seed, and R's random-number state is left as it was, so the
#' result is reproducible: the same fit and arguments give the same
#' numbers. All points are evaluated in one call of the estimator.
#'
#' `probability(fit)` integrates over the whole region: about 1, up to the
#' Monte Carlo error of the leaves' volumes, which shows how well the
#' forest's mass is accounted for.
#'
#' @param fit A `"cobaltWren_density"` object from [forest_density()].
#' Several subregions at once (a list of regions or windows, sf polygons
#' with more than one feature, a spatstat tessellation) are integrated with
#' the same points and shifts as each would be alone, and all their points
#' are evaluated in one call of the estimator: since every call grows the
#' forest again, 100 subregions cost little more than one. The estimates are
#' those of one call per subregion, bit for bit.
#'
#' With `se = "bootstrap"`, the statistical error is estimated too: the
#' training points are resampled with replacement `B` times and each
#' resample refitted with the fit's region, settings (its depth included,
#' not selected again) and seed, so every refit grows the same trees and
#' only the counts change. Each refit integrates every subregion on the
#' same quadrature points in one call of the estimator, so the cost is `B`
#' more calls, each about the time of `probability()` itself; a `cluster`
#' shares them out. The resamples are drawn from the fit's seed, with R's
#' random-number state left alone, so the bootstrap standard error is
#' reproducible. It describes the sample's variation only: the forest's own
#' randomness (another seed) is not in it; more trees reduce that.
#'
#' @param subregion A region of the fit's dimension (see [regions]), or a
#'   spatstat `owin` or sf polygons (see [as_region()]); by default the
#'   fit's region. sf polygons, or a region made from them, must be in the
#'   fit's CRS when the fit has one (an error of class
#'   `"cobaltWren_crs_mismatch"` otherwise). Several subregions: a list of these (named or not), sf
#'   polygons with more than one feature (one subregion per feature; use
#'   `sf::st_union()` first for their union) or a spatstat tessellation
#'   (`tess`, one subregion per tile).
#' @param se `"quadrature"` (the default): the standard error of the
#'   quadrature only. `"bootstrap"`: also the bootstrap standard error of the
#'   estimate, from `B` refits.
#' @param B Bootstrap refits (a whole number from 2 to 10000), for
#'   `se = "bootstrap"`.
#' @param cluster For `se = "bootstrap"`: `NULL` (refit here), a cluster from
#'   [parallel::makeCluster()] or `"future"` for the current
#'   [future::plan()], to share the refits out; the results are the same.
#' @param n Quasi-Monte Carlo points per replicate (a whole number from 16
#'   to 2^24).
#' @param replicates Randomised replicates (a whole number from 2 to 1000);
#'   at most 2^26 points in all.
#' @param intensity `TRUE` for the expected number of points in the
#'   subregion: the integral of the intensity (the number of training points
#'   times the density), with its standard error and replicates scaled
#'   alike; `FALSE` (the default) for the probability.
#' @return An object of class `"cobaltWren_probability"`: a list with the
#'   `estimate`, its `std_error`, the `replicates` estimates, `n`, the
#'   `box` integrated over (`lower`, `upper`), the subregion's `label` and
#'   `intensity` (whether the values are expected counts). It prints in one
#'   line. With `se = "bootstrap"`, also `boot_std_error`, `B` and the
#'   refits' estimates `boot_estimates`. For several subregions, a data
#'   frame of class `"cobaltWren_probabilities"` with one row per subregion,
#'   in their order: `name` (the list's names, the sf row names or the tile
#'   names, else the numbers), `estimate`, `std_error` and, with the
#'   bootstrap, `boot_std_error`.
#' @seealso [plot.cobaltWren_density()] for the highest-density regions,
#'   [contains()].
#' @references
#' Halton, J. H. (1960). On the efficiency of certain quasi-random sequences
#' of points in evaluating multi-dimensional integrals. *Numerische
#' Mathematik*, 2, 84-90.
#'
#' Cranley, R. and Patterson, T. N. L. (1976). Randomization of number
#' theoretic methods for multiple integration. *SIAM Journal on Numerical
#' Analysis*, 13(6), 904-914.
#' @examples
#' set.seed(1)
#' pts <- cbind(rnorm(500, sd = 0.4), rnorm(500, sd = 0.4))
#' disk <- region_ball(c(0, 0), 1)
#' fit <- forest_density(pts[contains(disk, pts), ], disk, n_trees = 10, n_mc = 30)
#' probability(fit)                               # the whole disk: about 1
#' probability(fit, region_ball(c(0, 0), 0.5))    # the inner disk
#' probability(fit, region_box(c(0, -2), c(2, 2)))  # the right half of the disk
#' # the four quadrants of the disk, in one call of the estimator
#' quadrants <- list(ne = region_box(c(0, 0), c(1, 1)), nw = region_box(c(-1, 0), c(0, 1)),
#'                   sw = region_box(c(-1, -1), c(0, 0)), se = region_box(c(0, -1), c(1, 0)))
#' probability(fit, quadrants)
#' probability(fit, quadrants$ne, se = "bootstrap", B = 20)
#'
#' # the mass within 2 km of a point of the Chorley-Ribble window
#' if (requireNamespace("spatstat.data", quietly = TRUE) &&
#'     requireNamespace("spatstat.geom", quietly = TRUE)) {
#'   chorley <- spatstat.geom::unmark(spatstat.data::chorley)
#'   fit_chorley <- forest_density(chorley, n_trees = 10)
#'   probability(fit_chorley, region_ball(c(354.5, 413.6), 2))
#' }
#' @export
probability <- function(fit, subregion = NULL, n = 4096L, replicates = 8L, intensity = FALSE,
                        se = "quadrature", B = 100L, cluster = NULL) {
  call <- sys.call()
  fit <- check_density_object(fit, "fit", call)
  if (inherits(subregion, c("sf", "sfc"))) {
    require_suggested("sf", "probability() of sf polygons", call)
    check_crs_match(sf_crs_or_null(subregion), fit$crs, "`subregion`", "the fit", "subregion",
                    call)
  }
  set <- if (!is.null(subregion)) subregion_set(subregion, fit$region$dim, call)
  for (region in set$regions) {
    check_crs_match(region$crs, fit$crs, "`subregion`", "the fit", "subregion", call)
  }
  subregion <- if (is.null(subregion)) {
    fit$region
  } else if (!is.null(set)) {
    NULL
  } else {
    checked <- check_subregion(if (is_spatial_region(subregion)) as_region(subregion) else subregion,
                               fit$region$dim, call)
    check_crs_match(checked$crs, fit$crs, "`subregion`", "the fit", "subregion", call)
    checked
  }
  n <- check_whole(n, "n", min = 16, max = 2^24, call = call)
  replicates <- check_whole(replicates, "replicates", min = 2, max = 1000, call = call)
  intensity <- check_flag(intensity, "intensity", call)
  if (as.double(n) * replicates > 2^26) {
    abort_bad_input(sprintf("`n` x `replicates` must be at most 2^26 points, not %s.",
                            format_number(as.double(n) * replicates)), call = call)
  }
  se <- check_se_kind(se, call)
  if (se == "bootstrap") {
    B <- check_whole(B, "B", min = 2, max = 10000, call = call)
    cluster <- check_cluster(cluster, "cluster", call)
  }
  regions <- if (is.null(set)) list(subregion) else set$regions
  plan <- quadrature_plan(fit, regions, n, replicates)
  scale <- value_scale(fit, intensity)
  estimates <- plan_estimates(plan, plan_densities(fit, plan)) * scale
  boot <- if (se == "bootstrap") bootstrap_probabilities(fit, plan, B, cluster, call, scale)
  if (!is.null(set)) return(new_probabilities(set$names, estimates, plan, boot, intensity))
  estimates <- estimates[, 1L]
  item <- plan$items[[1L]]
  structure(c(list(estimate = mean(estimates), std_error = stats::sd(estimates) / sqrt(replicates),
                   replicates = estimates, n = n, lower = item$lower, upper = item$upper,
                   label = region_label(subregion), intensity = intensity),
              if (!is.null(boot)) list(boot_std_error = boot$std_error, B = boot$B,
                                       boot_estimates = boot$estimates[, 1L])),
            class = "cobaltWren_probability")
}

#' @export
format.cobaltWren_probability <- function(x, ...) {
  boot <- if (!is.null(x$boot_std_error)) {
    sprintf("; bootstrap standard error %s from %d refits", format_number(signif(x$boot_std_error, 2)),
            x$B)
  } else {
    ""
  }
  sprintf("%s %s (standard error %s%s) of %s; %d randomised Halton replicates of %d points",
          if (isTRUE(x$intensity)) "Expected count" else "Probability",
          format_number(signif(x$estimate, 4)), format_number(signif(x$std_error, 2)), boot, x$label,
          length(x$replicates), x$n)
}

#' @export
print.cobaltWren_probability <- function(x, ...) {
  cat(format(x, ...), sep = "\n")
  invisible(x)
}

check_subregion <- function(subregion, d, call, arg = "subregion") {
  if (!is_region(subregion)) {
    abort_arg(arg, "a region, a spatstat owin or sf polygons", subregion, call)
  }
  validate_region(subregion, arg, call)
  check_subregion_dimension(subregion, d, call, arg)
}

# ---- quasi-random points -------------------------------------------------------

# The points 1 to n of the Halton sequence in [0, 1)^d: coordinate j is the
# radical inverse of the index in the j-th prime base.
halton_points <- function(n, d) {
  bases <- first_primes(d)
  points <- matrix(0, n, d)
  for (j in seq_len(d)) {
    b <- bases[j]
    index <- seq_len(n)
    value <- numeric(n)
    scale <- 1 / b
    while (any(index > 0)) {
      value <- value + (index %% b) * scale
      index <- index %/% b
      scale <- scale / b
    }
    points[, j] <- value
  }
  points
}

first_primes <- function(k) {
  primes <- integer()
  candidate <- 2L
  while (length(primes) < k) {
    if (all(candidate %% primes[primes * primes <= candidate] != 0L)) primes <- c(primes, candidate)
    candidate <- candidate + 1L
  }
  primes
}

# `n` uniform numbers from R's Mersenne Twister seeded with `seed`, whatever
# generator the session uses, which is left as it was.
uniforms_from_seed <- function(seed, n) with_forest_seed(seed, stats::runif(n))

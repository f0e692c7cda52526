#' Held-out densities, log-likelihood and number of observations of a fit
#'
#' `fitted()` gives the density at every training point from a forest grown
#' without that point: the points are split into `folds` folds and each
#' fold's densities come from the forest grown, with the fit's settings and
#' seed, on the other folds. Points at the same location go to the same fold
#' (a point's exact copy would otherwise sit among the training points of
#' its own forest and inflate its density). The folds are drawn from R's
#' generator seeded with the fit's seed, in a state of its own that is put
#' back afterwards, so the values are the same on every call and R's
#' random-number state is left alone. Training points outside the region
#' get 0, as with [predict()][predict.cobaltWren_density].
#'
#' `logLik()` is the sum of the logarithms of these held-out densities: an
#' honest measure of fit to compare settings or estimators by (the
#' in-sample densities would favour ever deeper trees). A held-out point
#' whose leaves hold no training point in any tree has density 0, and the
#' log-likelihood is then `-Inf`: that value is kept, with a warning of
#' class `"cobaltWren_zero_heldout"` that gives the number of such points,
#' and `fitted()` gives their rows in its attribute `"zero_density"` (an
#' attribute it has only when there are any). Its `df` attribute is the number of
#' settings chosen from the data: 1 for a depth chosen by cross-validation
#' (`max_depth = "cv"`), else 0 (the held-out log-likelihood needs no
#' penalty for the forest's flexibility). `nobs()` is the number of
#' training points.
#'
#' The held-out densities grow `folds` forests, each as large as the fit's.
#' With `max_depth = "cv"` the depth itself was chosen on all the points,
#' so the held-out values are slightly optimistic.
#'
#' @param object A `"cobaltWren_density"` object from [forest_density()].
#' @param folds Number of folds: a whole number between 2 and the number of
#'   distinct training locations (5 by default).
#' @param ... Not used: named in a warning of class
#'   `"cobaltWren_unused_arguments"`.
#' @return `fitted()`: a numeric vector with one held-out density per
#'   training point (with the attribute `"zero_density"`, the rows whose
#'   held-out density is exactly 0, when there are any). `logLik()`: an object of class `"logLik"` with
#'   attributes `df` and `nobs`. `nobs()`: one integer.
#' @examples
#' set.seed(3)
#' pts <- cbind(runif(300), runif(300))
#' fit <- forest_density(pts, region_box(c(0, 0), c(1, 1)), n_trees = 5, max_depth = 3,
#'                       n_mc = 20)
#' head(fitted(fit, folds = 5))
#' logLik(fit)
#' nobs(fit)
#' @export
fitted.cobaltWren_density <- function(object, folds = 5L, ...) {
  warn_unused_arguments(dots_names(...), "fitted", c("object", "folds"))
  object <- check_density_object(object)
  locations <- point_locations(object$x)
  folds <- check_folds(folds, "folds", max(locations), sys.call(), given = !missing(folds))
  fold <- location_folds(locations, folds, object$seed)
  values <- heldout_densities(object, fold, folds)
  zero <- which(values == 0)
  if (length(zero)) attr(values, "zero_density") <- zero
  values
}

#' @rdname fitted.cobaltWren_density
#' @export
logLik.cobaltWren_density <- function(object, folds = 5L, ...) {
  warn_unused_arguments(dots_names(...), "logLik", c("object", "folds"))
  values <- if (missing(folds)) {
    fitted.cobaltWren_density(object)
  } else {
    fitted.cobaltWren_density(object, folds = folds)
  }
  zero <- attr(values, "zero_density")
  if (length(zero)) {
    warn(sprintf(paste(
      "The held-out log-likelihood is -Inf: %d of %d held-out densities %s exactly 0 (no",
      "training point of the other folds in %s leaves in any tree, or outside the region);",
      "fitted() gives %s in its attribute \"zero_density\"."), length(zero), length(values),
      if (length(zero) == 1L) "is" else "are", if (length(zero) == 1L) "its" else "their",
      if (length(zero) == 1L) "that row" else "those rows"), "cobaltWren_zero_heldout",
      sys.call())
  }
  df <- if (!is.null(object$mixture)) {
    length(object$mixture$depths) + 1L
  } else if (is.null(object$selection)) {
    0L
  } else {
    1L
  }
  structure(fixed_sum(log(as.vector(values))), df = df,
            nobs = length(values), class = "logLik")
}

#' @rdname fitted.cobaltWren_density
#' @export
nobs.cobaltWren_density <- function(object, ...) {
  warn_unused_arguments(dots_names(...), "nobs", "object")
  object <- check_density_object(object)
  nrow(object$x)
}

# The held-out density of every training point of `object` (a checked fit)
# from the forest grown on the folds other than its own.
heldout_densities <- function(object, fold, folds) {
  x <- object$x
  inside <- contains(object$region, x)
  values <- numeric(nrow(x))
  for (k in seq_len(folds)) {
    out <- fold == k
    rows <- out & inside
    if (!any(rows)) next
    values[rows] <- density_values(c(list(x = x[!out, , drop = FALSE]), object[names(object) != "x"]),
                                   x[rows, , drop = FALSE])
  }
  values
}

# forest_native() with the region and settings of `parts` (a checked fit or
# the parts of one), its number of trees and its seed unless given.
forest_native_settings <- function(parts, train, eval_points, max_depth,
                                   n_trees = parts$settings$n_trees, seed = parts$seed) {
  s <- parts$settings
  r <- parts$region
  forest_native(train = train, eval_points = eval_points,
                predicate = region_native_predicate(r), max_depth = max_depth,
                n_trees = n_trees, lower = r$lower, upper = r$upper, n_mc = s$n_mc,
                seed = seed, random_split = s$random_split)
}

# The number of folds of a cross-validation over `n_locations` distinct
# training locations. `given` says whether the caller chose `folds` (by
# `arg`): a chosen number above the locations is refused as that argument,
# the default one as too few locations, with what to do instead (`advice`).
check_folds <- function(folds, arg, n_locations, call = sys.call(-1L), given = TRUE,
                        advice = NULL) {
  if (n_locations < 2L) {
    abort_bad_input(sprintf(paste("Cross-validation needs at least 2 distinct training locations,",
                                  "but the points have %d."), n_locations),
                    "cobaltWren_too_few_locations", call)
  }
  if (!given) {
    folds <- check_whole(folds, arg, min = 2, call = call)
    if (folds > n_locations) {
      abort_bad_input(sprintf(paste(
        "There are too few distinct training locations for %d-fold cross-validation: it needs",
        "one location per fold, at least %d, but the points have %d. %s"), folds, folds,
        n_locations, advice %||% sprintf("Choose fewer folds: %s.", if (n_locations == 2L) {
          sprintf("`%s = 2`", arg)
        } else {
          sprintf("`%s` from 2 to %d", arg, n_locations)
        })), "cobaltWren_too_few_locations", call)
    }
    return(folds)
  }
  check_whole(folds, arg, min = 2, max = n_locations, call = call)
}

# The location of every row of `x`, numbered in order of first appearance:
# rows share a number exactly when every coordinate is the same double
# (-0 and 0 are the same place).
point_locations <- function(x) {
  x <- x + 0
  key <- do.call(paste, c(lapply(seq_len(ncol(x)), function(j) sprintf("%a", x[, j])),
                          sep = " "))
  match(key, unique(key))
}

# Folds by location: each distinct location gets a fold, balanced over the
# locations (rep_len(1:folds) in a random order), and its points inherit
# it. The order is the first draw of R's generator seeded with `seed`.
location_folds <- function(locations, folds, seed) {
  n_locations <- max(locations)
  of_location <- with_forest_seed(seed, sample(rep_len(seq_len(folds), n_locations)))
  of_location[locations]
}

#' Forest density estimate inside a region
#'
#' Grows a forest of random partition trees over the bounding box of
#' `region` and estimates the density of the points `x` inside the region.
#' Every leaf of every tree gets an effective volume: a Monte Carlo estimate,
#' from `n_mc` uniform points, of the volume of the part of the leaf that
#' lies inside the region. The density at a point is the mean over the trees
#' of (training points in the point's leaf) / (number of training points x
#' effective volume of the leaf). So the estimate does not leak mass across
#' the region's boundary, as a kernel estimate does, and it is 0 outside the
#' bounding box.
#'
#' `forest_density()` checks its arguments and stores them; nothing is
#' grown yet. Each [predict()][predict.cobaltWren_density] call grows the
#' forest afresh from `seed` with the package's own Mersenne Twister, so
#' repeated calls give identical values, bit for bit, and do not touch R's
#' random-number state. The object is plain data (no pointers) and survives
#' [saveRDS()] and the trip to cluster workers.
#'
#' @section Training points outside the box or the region:
#' A training point outside the region's bounding box falls in no leaf but
#' still counts in the number of training points, so it would lower every
#' density; such points are refused with an error. Points inside the box
#' but outside the region are allowed with a warning (class
#' `"cobaltWren_outside_region"`): they are counted in their leaves, but a
#' leaf that lies wholly outside the region has effective volume 0 and adds
#' nothing, so their share of the mass is mostly lost. Select the points
#' inside with `x[contains(region, x), , drop = FALSE]`.
#'
#' @section Settings:
#' Every tree is complete, with `2^max_depth` leaves, and every tree is kept,
#' as a compact copy of its splits and leaf densities, until the evaluation
#' ends. The default depth follows the number of
#' training points n: `max(0, min(16, floor(log2(n / 10))))`, about ten
#' points per leaf (depth 7 for 2000 points). Deeper trees follow the data
#' more closely and get noisier; more trees smooth the estimate. The memory
#' the forest needs is estimated before anything is grown and a forest
#' above `getOption("cobaltWren.max_forest_bytes", 2^32)` bytes (4 GiB) is
#' refused; raise the option to grow bigger forests. The work is about
#' `n_trees * 2^max_depth * n_mc` calls of the region's predicate, which is
#' where a compiled ([region_cpp()]) or vectorised region pays off: with the
#' defaults (30 trees, 50 Monte Carlo points per leaf) and 2000 points on a
#' disk, one evaluation takes a fraction of a second with [region_ball()]
#' and a few seconds with a per-point [region_function()].
#'
#' @param x Training points: a numeric matrix or a data frame of numeric
#'   columns, one point per row, with one column per dimension of `region`;
#'   for a 1-D region also a numeric vector. All values must be finite and
#'   inside the region's bounding box.
#' @param region The region, built with [region_ball()], [region_box()],
#'   [region_polygon()], [region_halfspaces()], [region_function()],
#'   [region_cpp()] or their combinations.
#' @param n_trees Number of trees (a whole number >= 1).
#' @param max_depth Depth of every tree (a whole number >= 0), or `NULL` for
#'   the rule above.
#' @param n_mc Monte Carlo points per leaf for its effective volume (a whole
#'   number >= 1).
#' @param random_split `TRUE` to split each cell at a uniform random
#'   position along a random dimension, `FALSE` to split at the midpoint.
#' @param seed Seed of the forest's random engine: one whole number between
#'   -2147483647 and 2147483647.
#' @return An object of class `"cobaltWren_density"`: a list with the
#'   training points `x` (a double matrix), the `region`, the `settings`
#'   (`n_trees`, `max_depth`, `n_mc`, `random_split`), the `seed` and the
#'   `call`. Use [predict()][predict.cobaltWren_density], [summary()],
#'   [plot()][plot.cobaltWren_density] and [print()] on it.
#' @seealso [predict.cobaltWren_density()] to evaluate it, also on a
#'   `parallel` cluster.
#' @examples
#' set.seed(1)
#' disk <- region_ball(c(0, 0), 1)
#' angle <- runif(500, 0, 2 * pi)
#' radius <- sqrt(runif(500))
#' pts <- cbind(radius * cos(angle), radius * sin(angle))
#' fit <- forest_density(pts, disk, n_trees = 10, n_mc = 50)
#' fit
#' # the uniform density on the unit disk is 1 / pi = 0.318
#' predict(fit, rbind(c(0, 0), c(0.5, 0.5), c(2, 2)))
#' @export
forest_density <- function(x, region, n_trees = 30L, max_depth = NULL, n_mc = 50L,
                           random_split = TRUE, seed = 1L) {
  call <- match.call()
  region <- check_density_region(region, "region")
  x <- check_training_points(x, region)
  n_trees <- check_whole(n_trees, "n_trees", min = 1)
  if (is.null(max_depth)) {
    max_depth <- default_max_depth(nrow(x))
  } else {
    max_depth <- check_whole(max_depth, "max_depth", min = 0, max = 62)
  }
  n_mc <- check_whole(n_mc, "n_mc", min = 1)
  random_split <- check_flag(random_split, "random_split")
  seed <- check_whole(seed, "seed", min = -.Machine$integer.max)
  check_forest_memory(n_trees, max_depth, region, n_mc, nrow(x))
  structure(
    list(x = x, region = region,
         settings = list(n_trees = n_trees, max_depth = max_depth, n_mc = n_mc,
                         random_split = random_split),
         seed = seed, call = call),
    class = "cobaltWren_density")
}

default_max_depth <- function(n) {
  as.integer(max(0, min(16, floor(log2(n / 10)))))
}

#' Evaluate a forest density estimate
#'
#' Grows the forest of `object` from its seed and returns the density at
#' every row of `newdata`, in one call of the native estimator (or one per
#' worker with `cluster`). The result depends only on the training points,
#' the region, the settings and the seed: calling `predict()` again, in
#' another session or on another worker gives the same values, bit for bit.
#' Rows outside the region's bounding box get 0. Inside the box, a leaf that
#' straddles the region's boundary gives its density to all of its box, so
#' rows outside the region are set to 0 afterwards, by [contains()] (unless
#' `mask = FALSE`).
#'
#' With `cluster`, the rows of `newdata` are split into one contiguous
#' block per worker ([parallel::splitIndices()]); every worker grows the
#' same forest from the same seed and evaluates its block, and the blocks
#' are put back together in row order, so the result is identical to the
#' single call. This pays off when the evaluation points outnumber the
#' growth work (every worker repeats the growth). cobaltWren must be
#' installed where the workers look for packages; to give them this
#' session's library paths, run
#' `parallel::clusterCall(cl, function(p) .libPaths(p), .libPaths())` once
#' (passing `.libPaths` itself would only change a copy of it). A compiled region is recompiled from its C++ source on
#' each worker the first time it is used there.
#'
#' @param object A `"cobaltWren_density"` object from [forest_density()].
#' @param newdata Points at which to evaluate the density: a numeric matrix
#'   or data frame with one column per dimension (columns are matched by
#'   name when both it and the training points have column names), a numeric
#'   vector of points for a 1-D density or one point of a higher-dimensional
#'   one. Missing values are refused; infinite ones are outside the box. The
#'   default is the training points.
#' @param cluster `NULL` (evaluate here) or a cluster from
#'   [parallel::makeCluster()] to spread the rows over its workers.
#' @param mask `TRUE` (the default): points outside the region get density
#'   0, as the estimated density is 0 there. `FALSE`: the forest's own value,
#'   which is 0 outside the region's bounding box but, inside the box, is the
#'   estimate of the leaves holding the point, not 0 where a leaf straddles
#'   the region's boundary.
#' @param ... Not used.
#' @return A numeric vector with one density per row of `newdata`.
#' @examples
#' set.seed(1)
#' pts <- cbind(runif(300), runif(300))
#' fit <- forest_density(pts, region_box(c(0, 0), c(1, 1)), n_trees = 5, n_mc = 20)
#' d1 <- predict(fit, pts[1:5, ])
#' d2 <- predict(fit, pts[1:5, ])
#' identical(d1, d2)
#' \donttest{
#' cl <- parallel::makePSOCKcluster(2)
#' d3 <- predict(fit, pts[1:5, ], cluster = cl)
#' parallel::stopCluster(cl)
#' identical(d1, d3)
#' }
#' @export
predict.cobaltWren_density <- function(object, newdata = object$x, cluster = NULL, mask = TRUE,
                                       ...) {
  check_density_object(object)
  points <- check_eval_points(newdata, object)
  cluster <- check_cluster(cluster, "cluster")
  mask <- check_flag(mask, "mask")
  values <- if (is.null(cluster)) {
    density_values(object, points)
  } else {
    density_values_on_cluster(object, points, cluster)
  }
  if (mask && length(values) > 0L) values[!contains(object$region, points)] <- 0
  values
}

# The densities of `object` at the rows of `points`, grown afresh from its
# seed.
density_values <- function(object, points) {
  s <- object$settings
  r <- object$region
  forest_native(train = object$x, eval_points = points, predicate = region_native_predicate(r),
                max_depth = s$max_depth, n_trees = s$n_trees, lower = r$lower, upper = r$upper,
                n_mc = s$n_mc, seed = object$seed, random_split = s$random_split)
}

#' @rdname print.cobaltWren_density
#' @export
format.cobaltWren_density <- function(x, ...) {
  s <- x$settings
  c(sprintf("<cobaltWren density> %d point%s in %d dimension%s", nrow(x$x),
            if (nrow(x$x) == 1L) "" else "s", x$region$dim, if (x$region$dim == 1L) "" else "s"),
    sprintf("  region: %s", region_label(x$region)),
    sprintf("  box:    %s", format_box(x$region$lower, x$region$upper)),
    sprintf("  forest: %d tree%s of depth %d (%.0f leaves each), %d Monte Carlo points per leaf, %s",
            s$n_trees, if (s$n_trees == 1L) "" else "s", s$max_depth, 2^s$max_depth, s$n_mc,
            if (s$random_split) "random splits" else "midpoint splits"),
    sprintf("  seed:   %d", x$seed))
}

region_label <- function(region) {
  label <- region$label
  if (is.character(label) && length(label) == 1L && !is.na(label)) label else "(no label)"
}

#' Print, format and summarise a forest density estimate
#'
#' `format()` describes the estimate in a few lines (points, region, box,
#' forest settings, seed) and `print()` shows them. `summary()` evaluates
#' the estimate at the training points and estimates the volume of the
#' region: the bounding box's volume times the fraction of 20000 uniform
#' points in the box that the region accepts (drawn by the forest's engine
#' from the density's seed, so the value is reproducible).
#'
#' @param x,object A `"cobaltWren_density"` object from [forest_density()]
#'   (for `print.summary.cobaltWren_density()`, its summary).
#' @param ... Not used.
#' @return `format()`: a character vector, one element per line. `print()`:
#'   `x`, invisibly. `summary()`: an object of class
#'   `"summary.cobaltWren_density"`, a list with `n`, `d`, `settings`,
#'   `seed`, `label`, `lower`, `upper`, `fitted` (minimum, quartiles, mean
#'   and maximum of the densities at the training points), `box_volume` and
#'   `region_volume`.
#' @examples
#' set.seed(2)
#' fit <- forest_density(cbind(runif(200), runif(200)), region_box(c(0, 0), c(1, 1)),
#'                       n_trees = 5, n_mc = 20)
#' print(fit)
#' summary(fit)
#' @export
print.cobaltWren_density <- function(x, ...) {
  cat(format(x, ...), sep = "\n")
  invisible(x)
}

#' @rdname print.cobaltWren_density
#' @export
summary.cobaltWren_density <- function(object, ...) {
  check_density_object(object)
  fitted <- density_values(object, object$x)
  r <- object$region
  structure(
    list(n = nrow(object$x), d = r$dim, settings = object$settings, seed = object$seed,
         label = region_label(r), lower = r$lower, upper = r$upper,
         fitted = five_numbers_and_mean(fitted),
         box_volume = prod(r$upper - r$lower),
         region_volume = region_volume_estimate(object)),
    class = "summary.cobaltWren_density")
}

five_numbers_and_mean <- function(v) {
  q <- stats::quantile(v, c(0, 0.25, 0.5, 0.75, 1), names = FALSE)
  stats::setNames(c(q[1:3], mean(v), q[4:5]),
                  c("Min.", "1st Qu.", "Median", "Mean", "3rd Qu.", "Max."))
}

# Volume of the region through the estimator itself: one tree of depth 0 is
# one leaf over the whole box, and a single training point in it gets the
# density 1 / effective volume. So the estimate comes from the same engine
# and predicate as the forest, compiled regions included, and R's
# random-number state is left alone.
region_volume_estimate <- function(object, n_mc = 20000L) {
  r <- object$region
  centre <- matrix((r$lower + r$upper) / 2, nrow = 1L)
  density <- forest_native(train = centre, eval_points = centre,
                           predicate = region_native_predicate(r), max_depth = 0L, n_trees = 1L,
                           lower = r$lower, upper = r$upper, n_mc = n_mc, seed = object$seed,
                           random_split = TRUE)
  if (density > 0) 1 / density else 0
}

#' @rdname print.cobaltWren_density
#' @export
format.summary.cobaltWren_density <- function(x, ...) {
  s <- x$settings
  fitted <- x$fitted
  c(sprintf("Forest density estimate: %d point%s in %d dimension%s", x$n,
            if (x$n == 1L) "" else "s", x$d, if (x$d == 1L) "" else "s"),
    sprintf("Region: %s", x$label),
    sprintf("Box: %s (volume %s)", format_box(x$lower, x$upper), format_number(x$box_volume)),
    sprintf("Estimated region volume: %s (%.1f%% of the box)", format_number(x$region_volume),
            100 * x$region_volume / x$box_volume),
    sprintf("Forest: %d trees of depth %d, %d Monte Carlo points per leaf, %s, seed %d",
            s$n_trees, s$max_depth, s$n_mc,
            if (s$random_split) "random splits" else "midpoint splits", x$seed),
    "Densities at the training points:",
    paste0("  ", number_table(fitted)))
}

#' @rdname print.cobaltWren_density
#' @export
print.summary.cobaltWren_density <- function(x, ...) {
  cat(format(x, ...), sep = "\n")
  invisible(x)
}

# A named vector as print() lays it out (names over values, right-aligned),
# with the values in the package's number format.
number_table <- function(v) {
  values <- format_number(v)
  width <- pmax(nchar(names(v)), nchar(values))
  c(paste(sprintf("%*s", width, names(v)), collapse = " "),
    paste(sprintf("%*s", width, values), collapse = " "))
}

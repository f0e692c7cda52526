# The relative risk of cases against controls: the ratio of two forest
# densities whose forests share their partitions, with a pseudo-count for
# leaves that hold no points, and a Monte Carlo test that relabels the points.

#' Relative risk of cases against controls
#'
#' The ratio of the density of the cases to the density of the controls, as
#' `sparr::risk()` estimates it with kernels, here from two forest
#' densities that share their partitions, on the log scale by default.
#'
#' @section The estimator:
#' A forest's trees and its leaves' effective volumes depend only on the
#' region, the settings and the seed, never on the points: the trees are
#' grown before any point is counted, and counting draws nothing. So two
#' fits with the same region, settings and seed have the same leaves, and
#' their densities at x are the means over the same leaves of
#' (cases in the leaf) / (n_case x volume) and (controls in the leaf) /
#' (n_control x volume). Their ratio compares the counts of the cases and
#' controls in the leaves that hold x, tree by tree, weighted by the
#' leaves' volumes (a ratio of sums over the trees, which stays finite
#' where some trees' leaves hold no control). Where no tree's leaf holds a
#' control (or a case) the plain ratio would be infinite (or 0), so both
#' densities get a pseudo-count first: `pseudo_count` points spread
#' uniformly over the region, shared between cases and controls in
#' proportion to their numbers. This adds eps = `pseudo_count` /
#' (n_case + n_control) / (volume of the region) to both densities:
#'
#' risk(x) = (f_case(x) + eps) / (f_control(x) + eps).
#'
#' The risk is therefore finite and positive everywhere in the region, 1
#' where neither pattern has points nearby, and, where both densities are
#' well above eps (the pseudo-count is one point among all the points of
#' the region), the plain ratio of the two fits; `pseudo_count = 0` gives
#' that plain ratio exactly (infinite or `NaN` where a fit is 0). The
#' region's volume is estimated as [summary()][summary.cobaltWren_density]
#' does. Outside the region the risk is `NA`.
#'
#' The fits are made with one set of settings: from patterns, one pattern
#' is fit first with the settings given in `...`, and the others (cases,
#' controls and their pooled pattern) are fit with its depth, Monte Carlo
#' points and seed. That pattern is the smaller of the cases and the
#' controls (`settings_from = "smaller"`, the default): the ratio is as noisy
#' as its sparser part, and a depth chosen by cross-validation for the
#' pooled pattern, which is mostly the larger part, gives the smaller one
#' leaves of a point or two (on chorley, depth 10 for all 1036 cases
#' against 6 for the 58 of the larynx). `settings_from = "pooled"` chooses on
#' the pooled pattern, as `sparr::risk()` takes a pooled bandwidth by
#' default.
#' Two fits given as they are must share their region, settings and seed
#' (for instance two fits of a [density_list]); otherwise an error of class
#' `"cobaltWren_unshared_forests"` says which differs.
#'
#' @section Tolerance contours:
#' With `tolerance = TRUE` a Monte Carlo test asks at every cell of a
#' `grid` x `grid` lattice whether the risk is higher (`alternative =
#' "upper"`, the default, as in `sparr::tolerance()`), lower or either than
#' under random labelling: the cases' labels are given at random to
#' n_case of the pooled points `n_sim` times, and the p-value of a cell is
#' (1 + the number of relabellings whose log risk is at least the
#' observed one) / (`n_sim` + 1). The relabellings are drawn by R's
#' Mersenne Twister from the fits' seed, and R's random-number state is
#' left as it was, so the p-values are reproducible. Since the forests
#' share their partitions, the controls' density of a relabelling is the
#' pooled density less the relabelled cases' share, n_control f_control =
#' (n_case + n_control) f_pooled - n_case f_case, so each relabelling costs
#' one forest (the relabelled cases'), grown and evaluated on the lattice's
#' cells inside the region: the test costs about `n_sim` fits, seconds for
#' 99 relabellings of a forest that takes a few hundredths of a second.
#' `plot()` draws the contours of the p-values at `levels`.
#'
#' @param cases The cases: a fit from [forest_density()]; a spatstat point
#'   pattern (`ppp`), sf points or a matrix of coordinates; a marked `ppp` holding
#'   cases and controls, or a list of fits of its levels ([density_list]),
#'   with `case` naming the cases' mark (the other levels are the
#'   controls).
#' @param controls The controls, of the same kind as `cases` (a fit with
#'   the same region, settings and seed; a pattern or matrix); `NULL` when
#'   `cases` is a marked pattern.
#' @param case With a marked pattern or a list of fits: the level of the
#'   marks that the cases have (every other point is a control).
#' @param ... With patterns: the arguments of [forest_density()] for the
#'   pooled fit (`region`, needed for matrices; `n_trees`, `max_depth`,
#'   `n_mc`, `random_split`, `seed`). Not used with fits.
#' @param log `TRUE` (the default) for the natural logarithm of the risk.
#' @param pseudo_count Uniform pseudo-points added to the pooled pattern, a
#'   number >= 0 (1 by default; see the estimator above).
#' @param tolerance `TRUE` to compute the p-values of the Monte Carlo test
#'   for the tolerance contours.
#' @param n_sim Relabellings of the test (a whole number from 1 to 10000).
#' @param alternative `"upper"`, `"lower"` or `"two.sided"`: the side of the
#'   test.
#' @param grid Lattice cells per axis of the test (a whole number from 2 to
#'   2000).
#' @param settings_from With patterns: `"smaller"` (the default) to choose the
#'   settings that `...` leaves to the data (the depth, the Monte Carlo
#'   points) on the smaller of the cases and the controls, `"pooled"` on
#'   both together.
#' @return An object of class `"cobaltWren_risk"`: a list with the fits
#'   `cases`, `controls` and `pooled`, `log`, `pseudo_count`, `epsilon` (the
#'   density it adds), `region_volume`, `tolerance` (`NULL`, or a list with
#'   the lattice's `x` and `y`, the p-values `p`, `n_sim` and `alternative`)
#'   and the `call`. Use [predict()][predict.cobaltWren_risk],
#'   [as.im()][as.im.cobaltWren_risk], [plot()][plot.cobaltWren_risk] and
#'   [print()] on it.
#' @seealso `sparr::risk()` and `sparr::tolerance()`, the kernel estimate of
#'   the same quantity and its test.
#' @references
#' Kelsall, J. E. and Diggle, P. J. (1995). Kernel estimation of relative
#' risk. *Bernoulli*, 1(1-2), 3-16.
#'
#' Davies, T. M., Marshall, J. C. and Hazelton, M. L. (2018). Tutorial on
#' kernel estimation of continuous spatial and spatiotemporal relative
#' risk. *Statistics in Medicine*, 37(7), 1191-1221.
#' @examples
#' if (requireNamespace("spatstat.data", quietly = TRUE)) {
#'   chorley <- spatstat.data::chorley
#'   risk <- relative_risk(chorley, case = "larynx", n_trees = 20, max_depth = 6, seed = 1,
#'                         tolerance = TRUE, n_sim = 19, grid = 40)
#'   risk
#'   plot(risk)
#'   range(predict(risk), na.rm = TRUE)
#' }
#' @export
relative_risk <- function(cases, controls = NULL, case = NULL, ..., log = TRUE, pseudo_count = 1,
                          tolerance = FALSE, n_sim = 99L, alternative = "upper", grid = 100L,
                          settings_from = "smaller") {
  call <- sys.call()
  log <- check_flag(log, "log", call)
  if (!is.numeric(pseudo_count) || length(pseudo_count) != 1L || is.na(pseudo_count) ||
      !is.finite(pseudo_count) || pseudo_count < 0) {
    abort_arg("pseudo_count", "one finite number >= 0", pseudo_count, call)
  }
  tolerance <- check_flag(tolerance, "tolerance", call)
  n_sim <- check_whole(n_sim, "n_sim", min = 1, max = 10000, call = call)
  sides <- c("upper", "lower", "two.sided")
  if (!is.character(alternative) || length(alternative) != 1L || !alternative %in% sides) {
    abort_arg("alternative", "\"upper\", \"lower\" or \"two.sided\"", alternative, call)
  }
  grid <- check_whole(grid, "grid", min = 2, max = 2000, call = call)
  if (!is.character(settings_from) || length(settings_from) != 1L ||
      !settings_from %in% c("smaller", "pooled")) {
    abort_arg("settings_from", "\"smaller\" or \"pooled\"", settings_from, call)
  }
  fits <- risk_fits(cases, controls, case, list(...), settings_from, call)
  if (fits$cases$region$dim != 2L && tolerance) {
    abort_bad_input("Tolerance contours are computed on a map: the fits must be two-dimensional.",
                    call = call)
  }
  n_all <- nrow(fits$pooled$x)
  volume <- region_volume_estimate(fits$cases)
  object <- structure(
    list(cases = fits$cases, controls = fits$controls, pooled = fits$pooled, log = log,
         pseudo_count = as.double(pseudo_count),
         epsilon = if (pseudo_count > 0) pseudo_count / n_all / volume else 0,
         region_volume = volume, tolerance = NULL, call = call),
    class = "cobaltWren_risk")
  if (tolerance) object$tolerance <- risk_tolerance(object, n_sim, alternative, grid)
  object
}

# The three fits of a risk: cases, controls and their pooled pattern, with
# one region, one set of settings and one seed.
risk_fits <- function(cases, controls, case, settings, settings_from, call) {
  if (inherits(cases, "cobaltWren_density_list")) {
    check_density_list(cases, "cases", call)
    if (!is.null(controls) || length(settings)) {
      abort_bad_input("A list of densities brings its controls and settings: give only `case`.",
                      call = call)
    }
    if ((!is.character(case) && !is.factor(case)) || length(case) != 1L || is.na(case) ||
        !as.character(case) %in% names(cases)) {
      abort_bad_input(sprintf("`case` must name a level of the list (%s), not %s.",
                              quoted_names(names(cases)), describe(case)),
                      "cobaltWren_bad_marks", call)
    }
    if (length(cases) < 2L) {
      abort_bad_input("A list of one level has no controls.", "cobaltWren_bad_marks", call)
    }
    others <- cases[names(cases) != as.character(case)]
    controls <- others[[1L]]
    # The other levels together, with the list's shared settings and seed.
    controls$x <- do.call(rbind, lapply(unname(others), `[[`, "x"))
    controls["selection"] <- list(NULL)
    cases <- cases[[as.character(case)]]
    case <- NULL
  }
  if (inherits(cases, "cobaltWren_density") || inherits(controls, "cobaltWren_density")) {
    if (length(settings)) {
      abort_bad_input("The settings of a risk made from two fits are the fits' own: leave `...` out.",
                      call = call)
    }
    if (!is.null(case)) {
      abort_bad_input("`case` names the cases' mark of a marked pattern; with two fits leave it out.",
                      call = call)
    }
    cases <- check_density_object(cases, "cases", call)
    controls <- check_density_object(controls, "controls", call)
    for (part in c("region", "settings", "seed")) {
      same <- if (part == "region") {
        same_region(cases$region, controls$region)
      } else {
        identical(cases[[part]], controls[[part]])
      }
      if (!same) {
        abort_bad_input(sprintf(paste("`cases` and `controls` must share their region, settings and",
                                      "seed, so that their forests share their partitions, but their",
                                      "%s differ%s; fit both with the same ones."),
                                part, if (part == "settings") "" else "s"),
                        "cobaltWren_unshared_forests", call)
      }
    }
    pooled <- cases
    pooled$x <- rbind(cases$x, controls$x)
    pooled["selection"] <- list(NULL)
    pooled$call <- NULL
    return(list(cases = cases, controls = controls, pooled = pooled))
  }
  known <- c("region", "n_trees", "max_depth", "n_mc", "random_split", "seed")
  nms <- names(settings) %||% rep("", length(settings))
  if (!all(nzchar(nms)) || !all(nms %in% known)) {
    abort_bad_input(sprintf("`...` takes the settings of forest_density() by name (%s), not %s.",
                            quoted_names(known), quoted_names(setdiff(nms, known)) %||% "unnamed ones"),
                    call = call)
  }
  region <- settings$region
  if (is.null(controls)) {
    if (!inherits(cases, "ppp") || is.null(cases$marks)) {
      abort_bad_input(paste("`controls` is missing: give the controls, or give `cases` as a marked",
                            "point pattern (ppp) with `case` naming the cases' mark."),
                      "cobaltWren_bad_points", call)
    }
    if (!is.character(case) && !is.factor(case) || length(case) != 1L || is.na(case)) {
      abort_arg("case", "one level of the marks of `cases`", case, call)
    }
    marks <- pattern_marks(cases, "marks", call)
    if (!as.character(case) %in% levels(marks)) {
      abort_bad_input(sprintf("`case` must be a level of the marks (%s), not %s.",
                              quoted_names(levels(marks)), encodeString(as.character(case), quote = "\"")),
                      "cobaltWren_bad_marks", call)
    }
    xy <- ppp_coordinates(cases, "cases", call)
    if (is.null(region)) region <- cases$window
    is_case <- marks == as.character(case)
    case_xy <- xy[is_case, , drop = FALSE]
    control_xy <- xy[!is_case, , drop = FALSE]
  } else {
    if (!is.null(case)) {
      abort_bad_input("`case` names the cases' mark of a marked pattern; with `controls` leave it out.",
                      call = call)
    }
    if (is.null(region) && inherits(cases, "ppp")) region <- cases$window
    case_xy <- risk_coordinates(cases, "cases", call)
    control_xy <- risk_coordinates(controls, "controls", call)
  }
  if (is.null(region)) {
    abort_bad_input("`region` is missing: give it in `...`, or give the points as point patterns (ppp).",
                    "cobaltWren_bad_region", call)
  }
  if (is_spatial_region(region)) region <- as_region(region)
  for (side in list(list("cases", case_xy), list("controls", control_xy))) {
    if (!(is.matrix(side[[2]]) || is.data.frame(side[[2]])) || nrow(side[[2]]) == 0L) {
      abort_bad_input(sprintf("The %s must be at least one point (a ppp or a matrix of coordinates), not %s.",
                              side[[1]], describe(side[[2]])), "cobaltWren_bad_points", call)
    }
  }
  case_xy <- as.matrix(case_xy)
  control_xy <- as.matrix(control_xy)
  if (ncol(case_xy) != ncol(control_xy)) {
    abort_bad_input("The cases and the controls must have the same number of coordinates.",
                    "cobaltWren_bad_points", call)
  }
  settings$region <- NULL
  # The settings come from the first fit: the smaller pattern's, or the
  # pooled pattern's; the other fits take its depth, Monte Carlo points and
  # seed.
  smaller <- if (nrow(case_xy) <= nrow(control_xy)) "cases" else "controls"
  parts <- list(cases = case_xy, controls = control_xy,
                pooled = rbind(case_xy, control_xy))
  first_name <- if (identical(settings_from, "pooled")) "pooled" else smaller
  first <- do.call(forest_density, c(list(parts[[first_name]], region), settings))
  s <- first$settings
  lapply(stats::setNames(nm = names(parts)), function(name) {
    if (name == first_name) return(first)
    forest_density(parts[[name]], region, n_trees = s$n_trees, max_depth = s$max_depth,
                   n_mc = s$n_mc, random_split = s$random_split, seed = first$seed)
  })
}

# The coordinates of a pattern of cases or controls: a ppp's or sf points'
# x and y, or the table as it is.
risk_coordinates <- function(x, arg, call) {
  if (inherits(x, "ppp")) return(ppp_coordinates(x, arg, call))
  if (is_sf_points(x)) return(sf_point_coordinates(x, arg, call))
  if (inherits(x, c("sf", "sfc", "sfg"))) refuse_sf_geometry(x, arg, call)
  x
}

# Whether two regions are the same: equal in every field, functions
# compared by their code (each region holds closures of its own), and the
# same verdicts on 256 Halton points of the box.
same_region <- function(a, b) {
  if (!identical(a, b, ignore.environment = TRUE)) return(FALSE)
  probe <- halton_points(256L, a$dim)
  probe <- sweep(sweep(probe, 2L, a$upper - a$lower, `*`), 2L, a$lower, `+`)
  identical(contains(a, probe), contains(b, probe))
}

# The risk at the rows of `points` (NA outside the region), on the object's
# scale unless `log` says otherwise.
risk_values <- function(object, points, log = object$log) {
  inside <- contains(object$cases$region, points)
  values <- rep(NA_real_, nrow(points))
  if (any(inside)) {
    rows <- points[inside, , drop = FALSE]
    eps <- object$epsilon
    values[inside] <- (density_values(object$cases, rows) + eps) /
      (density_values(object$controls, rows) + eps)
  }
  if (log) base::log(values) else values
}

# The p-values of the relabelling test on the cells of a grid x grid
# lattice over the box (NA outside the region).
risk_tolerance <- function(object, n_sim, alternative, grid) {
  r <- object$cases$region
  xs <- cell_centres(r$lower[1], r$upper[1], grid)
  ys <- cell_centres(r$lower[2], r$upper[2], grid)
  points <- grid_points(list(xs, ys))
  inside <- contains(r, points)
  p <- rep(NA_real_, nrow(points))
  if (any(inside)) {
    cells <- points[inside, , drop = FALSE]
    pooled <- object$pooled
    n_all <- nrow(pooled$x)
    n_case <- nrow(object$cases$x)
    n_control <- n_all - n_case
    eps <- object$epsilon
    pooled_density <- density_values(pooled, cells)
    statistic <- function(case_density) {
      control_density <- pmax(0, (n_all * pooled_density - n_case * case_density) / n_control)
      base::log((case_density + eps) / (control_density + eps))
    }
    observed <- statistic(density_values(object$cases, cells))
    labels <- with_forest_seed(pooled$seed, lapply(seq_len(n_sim), function(i) {
      sample.int(n_all, n_case)
    }))
    above <- below <- numeric(length(observed))
    relabelled <- pooled
    for (rows in labels) {
      relabelled$x <- pooled$x[rows, , drop = FALSE]
      value <- statistic(density_values(relabelled, cells))
      above <- above + (value >= observed)
      below <- below + (value <= observed)
    }
    upper <- (1 + above) / (n_sim + 1)
    lower <- (1 + below) / (n_sim + 1)
    p[inside] <- switch(alternative, upper = upper, lower = lower,
                        two.sided = pmin(1, 2 * pmin(upper, lower)))
  }
  list(x = xs, y = ys, p = matrix(p, grid, grid), n_sim = n_sim, alternative = alternative)
}

check_risk_object <- function(object, arg = "object", call = sys.call(-1L)) {
  if (!inherits(object, "cobaltWren_risk") || !is.list(object) ||
      !all(c("cases", "controls", "pooled", "epsilon", "log") %in% names(object))) {
    abort_arg(arg, "a relative risk from relative_risk()", object, call)
  }
  object$cases <- check_density_object(object$cases, paste0(arg, "$cases"), call)
  object$controls <- check_density_object(object$controls, paste0(arg, "$controls"), call)
  object
}

#' Evaluate, map and print a relative risk
#'
#' `predict()` gives the risk at points (`NA` outside the region), `as.im()`
#' a spatstat image of it (or of the tolerance p-values) on spatstat's
#' pixels, and `plot()` maps it with a diverging colour key centred on no
#' excess risk, the region's outline and, when the risk holds a tolerance
#' test, the contours of its p-values at `levels`, each labelled with its
#' level, upright, inside the frame.
#'
#' @param object,x,X A `"cobaltWren_risk"` from [relative_risk()].
#' @param newdata Points, as for [predict.cobaltWren_density()]; by default
#'   the cases and the controls.
#' @param log `TRUE` for the log risk; by default the object's scale.
#' @param W,eps,dimyx,xy The pixel grid, as for [as.im.cobaltWren_density()].
#' @param what `"risk"` for the risk, `"p"` for the tolerance p-values (on
#'   the test's lattice).
#' @param grid Cells per axis of the map; by default the test's lattice, or
#'   100.
#' @param levels The p-values whose contours are drawn (with a tolerance
#'   test).
#' @param points Draw the cases (black) and controls (grey).
#' @param col Colours from low to high risk; by default a diverging palette.
#' @param zlim The range of the colour key; by default symmetric around 0
#'   on the log scale (around 1 on the risk's own scale it starts at 0).
#' @param main,xlab,ylab Title and axis labels.
#' @param key,outline Draw the colour key and the region's outline (with
#'   the outside of the region painted in the background colour, as
#'   [plot.cobaltWren_density()] does).
#' @param key_title The key's title; by default "log relative risk" (or
#'   "relative risk"): a ratio of densities has no unit.
#' @param ... For `plot()`, graphical parameters of [graphics::image()];
#'   otherwise not used.
#' @return `predict()`: a numeric vector. `as.im()`: an `"im"`. `plot()`:
#'   invisibly a list with `x`, `y`, `z` and the p-values `p` (or `NULL`).
#'   `format()`: lines of text; `print()`: `x`, invisibly.
#' @name risk_methods
NULL

#' @rdname risk_methods
#' @export
predict.cobaltWren_risk <- function(object, newdata = NULL, log = object$log, ...) {
  warn_unused_arguments(dots_names(...), "predict", c("object", "newdata", "log"))
  object <- check_risk_object(object)
  log <- check_flag(log, "log")
  points <- if (is.null(newdata)) {
    object$pooled$x
  } else {
    check_eval_points(density_newdata_input(newdata, object$cases, NULL, sys.call()), object$cases)
  }
  risk_values(object, points, log)
}

#' @rdname risk_methods
#' @exportS3Method spatstat.geom::as.im
as.im.cobaltWren_risk <- function(X, W = NULL, ..., eps = NULL, dimyx = NULL, xy = NULL,
                                  log = X$log, what = "risk") {
  warn_unused_arguments(dots_names(...), "as.im", c("X", "W", "eps", "dimyx", "xy", "log", "what"))
  require_suggested("spatstat.geom", "as.im() of a relative risk")
  X <- check_risk_object(X, "X")
  log <- check_flag(log, "log")
  if (!identical(what, "risk") && !identical(what, "p")) abort_arg("what", "\"risk\" or \"p\"", what)
  if (identical(what, "p")) {
    if (is.null(X$tolerance)) {
      abort_bad_input("This risk has no tolerance test: make it with relative_risk(..., tolerance = TRUE).")
    }
    tol <- X$tolerance
    return(spatstat.geom::im(t(tol$p), xcol = tol$x, yrow = tol$y))
  }
  cases <- as.im.cobaltWren_density(X$cases, W, eps = eps, dimyx = dimyx, xy = xy)
  controls <- as.im.cobaltWren_density(X$controls, W, eps = eps, dimyx = dimyx, xy = xy)
  v <- (cases$v + X$epsilon) / (controls$v + X$epsilon)
  cases$v <- if (log) base::log(v) else v
  cases
}

#' @rdname risk_methods
#' @export
plot.cobaltWren_risk <- function(x, grid = NULL, levels = 0.05, points = FALSE, col = NULL,
                                 zlim = NULL, main = NULL, xlab = NULL, ylab = NULL, key = TRUE,
                                 outline = TRUE, key_title = NULL, ...) {
  x <- check_risk_object(x, "x")
  r <- x$cases$region
  if (r$dim != 2L) abort_bad_input("plot() maps two-dimensional risks.")
  grid <- check_whole(grid %||% if (is.null(x$tolerance)) 100L else nrow(x$tolerance$p), "grid",
                      min = 2, max = 2000)
  points <- check_flag(points, "points")
  key <- check_flag(key, "key")
  outline <- check_flag(outline, "outline")
  levels <- check_levels(levels)
  key_title <- check_key_title(key_title) %||%
    if (x$log) "log relative risk" else "relative risk"
  graphical <- graphical_arguments("image", ...)
  xs <- cell_centres(r$lower[1], r$upper[1], grid)
  ys <- cell_centres(r$lower[2], r$upper[2], grid)
  z <- matrix(risk_values(x, grid_points(list(xs, ys))), grid, grid)
  if (is.null(zlim)) {
    top <- max(abs(z), na.rm = TRUE)
    if (!is.finite(top) || top == 0) top <- 1
    zlim <- if (x$log) c(-top, top) else c(0, max(z, na.rm = TRUE))
  }
  col <- col %||% grDevices::hcl.colors(64, "Blue-Red 3")
  labels <- axis_labels(x$cases$x)
  frame <- draw_map(xs, ys, edge_filled(z, outline && paints_outside(r)), r$lower, r$upper, zlim, col,
                    main %||% if (x$log) "Log relative risk" else "Relative risk",
                    xlab %||% labels[1], ylab %||% labels[2], key, key_title,
                    raster_supported(), graphical,
                    asp = map_aspect(x$cases$crs, graphical$ylim %||% c(r$lower[2], r$upper[2])))
  p <- NULL
  contours <- NULL
  if (!is.null(x$tolerance) && length(levels)) {
    tol <- x$tolerance
    p <- tol$p
    contours <- draw_level_contours(tol$x, tol$y, p,
                                    stats::setNames(levels, format_number(levels)),
                                    col = "black", lwd = 1.4)
  }
  finish_map(r, xs, ys, !is.na(z), frame, outline, contours, if (points) function() {
    graphics::points(x$controls$x, pch = 20, cex = 0.3, col = "grey45")
    graphics::points(x$cases$x, pch = 20, cex = 0.45, col = "black")
  })
  invisible(list(x = xs, y = ys, z = z, p = p))
}

#' @rdname risk_methods
#' @export
format.cobaltWren_risk <- function(x, ...) {
  s <- x$cases$settings
  c(sprintf("<cobaltWren relative risk> %d case%s against %d control%s%s", nrow(x$cases$x),
            if (nrow(x$cases$x) == 1L) "" else "s", nrow(x$controls$x),
            if (nrow(x$controls$x) == 1L) "" else "s", if (x$log) ", log scale" else ""),
    sprintf("  region: %s", region_label(x$cases$region)),
    sprintf("  forest: %d tree%s of depth %d, %s per leaf, seed %d (shared)", s$n_trees,
            if (s$n_trees == 1L) "" else "s", s$max_depth, monte_carlo_points(s$n_mc),
            x$cases$seed),
    sprintf("  pseudo-count: %s point%s (adds %s to both densities)", format_number(x$pseudo_count),
            if (x$pseudo_count == 1) "" else "s", format_number(signif(x$epsilon, 3))),
    if (!is.null(x$tolerance)) {
      sprintf("  tolerance: %d relabellings, %s test, on a %d x %d lattice", x$tolerance$n_sim,
              x$tolerance$alternative, nrow(x$tolerance$p), ncol(x$tolerance$p))
    })
}

#' @rdname risk_methods
#' @export
print.cobaltWren_risk <- function(x, ...) {
  cat(format(x, ...), sep = "\n")
  invisible(x)
}

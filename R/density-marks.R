# Marked point patterns: one fit per mark, with one region and one set of
# settings for all of them, as a "cobaltWren_density_list". The fits of a
# list share their region, settings and seed, so their forests share their
# partitions (the trees and the leaves' volumes do not depend on the points)
# and they compare leaf by leaf, as relative_risk() does.

# A marked ppp given as the training points of one fit: its marks are left
# out, and the caller is told how to use them.
warn_marks_unused <- function(x, call) {
  if (is.null(x$marks)) return(invisible())
  warn(paste("The marks of the point pattern are not used: this is the density of all its points.",
             "For one density per mark use forest_density(split(x)) or",
             "forest_density(x, by = \"marks\"); for the ratio of two, relative_risk()."),
       "cobaltWren_marks_unused", call)
}

# Whether `x` is a list of point patterns, as spatstat's split() makes it.
is_pattern_list <- function(x) {
  inherits(x, c("splitppp", "ppplist")) ||
    (inherits(x, "solist") && length(x) > 0L && all(vapply(x, inherits, logical(1), "ppp")))
}

# forest_density() for a list of patterns or a pattern split by its marks:
# the fits of the levels with one region and one set of settings. A depth
# chosen from the data (cross-validation or the rule) is chosen once, on all
# the points together, and every level is fit at that depth with that
# number of Monte Carlo points; a seed drawn for the first fit serves them
# all.
forest_density_list <- function(x, region, n_trees, max_depth, n_mc, random_split, seed, coords,
                                by, call) {
  levels <- pattern_levels(x, by, coords, call)
  if (is.null(region)) region <- levels$window
  if (is.null(region)) {
    abort_bad_input("`region` is missing: give the region the patterns live in.",
                    "cobaltWren_bad_region", call)
  }
  # The unit of a spatstat window, which the fits' maps name.
  units <- if (inherits(region, "owin")) owin_unit_name(region)
  if (is_spatial_region(region)) region <- as_region(region)
  points <- levels$points
  fit_level <- function(xy, max_depth, n_mc, seed, ...) {
    forest_density(xy, region, n_trees = n_trees, max_depth = max_depth, n_mc = n_mc,
                   random_split = random_split, seed = seed, ...)
  }
  selection <- NULL
  depth_is_number <- is.numeric(max_depth)
  if (!depth_is_number) {
    # The levels share one plain forest's depth: the pooled search keeps the
    # points' own coordinates and one depth.
    pooled <- fit_level(do.call(rbind, unname(points)), max_depth, n_mc, seed, mixture = FALSE,
                        warp = "none")
    max_depth <- pooled$settings$max_depth
    n_mc <- pooled$settings$n_mc
    seed <- pooled$seed
    selection <- pooled$selection
  }
  fits <- vector("list", length(points))
  for (k in seq_along(points)) {
    fits[[k]] <- fit_level(points[[k]], max_depth, n_mc, seed)
    if (!is.null(units)) fits[[k]]$units <- units
    seed <- fits[[k]]$seed
  }
  structure(stats::setNames(fits, names(points)), class = "cobaltWren_density_list",
            selection = selection, call = call)
}

# The coordinates of every level (a named list of matrices) and the window
# the patterns share (NULL when they bring none).
pattern_levels <- function(x, by, coords, call) {
  refuse_coords_for(coords, "point patterns", call)
  if (is_pattern_list(x)) {
    if (!is.null(by)) {
      abort_bad_input("`by` splits one point pattern; a list of patterns is already split: leave `by` out.",
                      call = call)
    }
    patterns <- x
    nms <- names(patterns)
    if (is.null(nms) || anyNA(nms) || !all(nzchar(nms)) || anyDuplicated(nms)) {
      abort_bad_input("The patterns of the list must have names, each a different one (as split() gives them).",
                      "cobaltWren_bad_points", call)
    }
    windows <- lapply(patterns, function(p) p$window)
    same <- vapply(windows, identical, logical(1), windows[[1L]])
    if (!all(same)) {
      abort_bad_input(sprintf(paste("The patterns must share one window, but %s has another than %s;",
                                    "give the common `region`."),
                              encodeString(nms[which(!same)[1L]], quote = "'"),
                              encodeString(nms[1L], quote = "'")), "cobaltWren_bad_region", call)
    }
    if (any(vapply(patterns, function(p) !is.null(p$marks), logical(1)))) {
      warn_marks_unused(list(marks = TRUE), call)
    }
    points <- lapply(patterns, ppp_coordinates, "x", call)
    window <- windows[[1L]]
  } else {
    if (!inherits(x, "ppp")) {
      abort_bad_input(sprintf("`by` splits a marked spatstat point pattern (ppp), not %s.",
                              describe(x)), "cobaltWren_bad_points", call)
    }
    marks <- pattern_marks(x, by, call)
    xy <- ppp_coordinates(x, "x", call)
    points <- lapply(split(seq_len(nrow(xy)), marks), function(rows) xy[rows, , drop = FALSE])
    window <- x$window
  }
  empty <- vapply(points, nrow, integer(1)) == 0L
  if (all(empty)) {
    abort_bad_input("Every level has no points.", "cobaltWren_bad_points", call)
  }
  if (any(empty)) {
    warn(sprintf("Level%s %s ha%s no points and %s left out.", if (sum(empty) > 1L) "s" else "",
                 quoted_names(names(points)[empty]), if (sum(empty) > 1L) "ve" else "s",
                 if (sum(empty) > 1L) "are" else "is"), "cobaltWren_empty_level", call)
    points <- points[!empty]
  }
  list(points = points, window = window)
}

# The factor that `by` names: "marks" for a pattern's vector of marks, or a
# column of its data frame of marks.
pattern_marks <- function(x, by, call) {
  marks <- x$marks
  if (!is.character(by) || length(by) != 1L || is.na(by)) {
    abort_arg("by", "\"marks\" or the name of a column of the marks", by, call)
  }
  if (is.data.frame(marks)) {
    if (!by %in% names(marks)) {
      abort_bad_input(sprintf("`by` must name a column of the marks (%s), not %s.",
                              quoted_names(names(marks)), encodeString(by, quote = "\"")),
                      "cobaltWren_bad_marks", call)
    }
    marks <- marks[[by]]
  } else if (!identical(by, "marks")) {
    abort_bad_input(sprintf("`by` must be \"marks\" for a pattern with a vector of marks, not %s.",
                            encodeString(by, quote = "\"")), "cobaltWren_bad_marks", call)
  }
  if (is.null(marks)) {
    abort_bad_input("`by = \"marks\"` needs a marked point pattern, but this one has no marks.",
                    "cobaltWren_bad_marks", call)
  }
  if (!(is.factor(marks) || is.character(marks) || is.logical(marks)) || anyNA(marks)) {
    abort_bad_input(sprintf(paste("The marks to split by must be a factor (or strings) without",
                                  "missing values, not %s; cut numeric marks into classes with cut()."),
                            describe(marks)), "cobaltWren_bad_marks", call)
  }
  if (is.factor(marks)) marks else factor(marks)
}

#' Densities of the levels of a marked point pattern
#'
#' `forest_density(split(X))` (a list of spatstat point patterns) and
#' `forest_density(X, by = "marks")` give one fit per level of the marks,
#' a list of class `"cobaltWren_density_list"` named by the levels. The fits
#' share one region (the patterns' window unless `region` is given) and one
#' set of settings: a depth chosen from the data (`max_depth` `NULL`,
#' `"cv"` or `"rule"`) is chosen once on all the points together, and a
#' seed drawn for the first fit serves every level. So the levels' forests
#' have the same trees and leaf volumes, and a fit of the list is exactly
#' the fit of that level alone with the same settings and seed. Levels
#' without points are left out with a warning of class
#' `"cobaltWren_empty_level"`.
#'
#' `print()` describes the list, `plot()` maps every level in a panel of
#' its own on one colour scale with one key, and `as.im()` gives a spatstat
#' list of images (`"imlist"`), one per level.
#'
#' @param x,X A `"cobaltWren_density_list"`.
#' @param grid Cells per axis of every map (a whole number between 2 and
#'   2000).
#' @param main Titles of the panels, one per level; by default the levels.
#' @param zlim The colour scale shared by the panels; by default from 0 to
#'   the largest value of any level (which evaluates every map twice: give
#'   `zlim` to evaluate each once).
#' @param col Colours from low to high.
#' @param key Draw the common key, titled as [plot.cobaltWren_density()]
#'   titles its key.
#' @param scale,key_title As for [plot.cobaltWren_density()]: `"linear"` or
#'   `"log"` colours, and the key's title (by default the unit's, such as
#'   "density per km^2").
#' @param intensity `TRUE` for intensities (each level's number of points
#'   times its density), as in [predict()][predict.cobaltWren_density].
#' @param ... For `plot()`, further arguments of [plot.cobaltWren_density()]
#'   (`points`, `levels`, `outline`, graphical parameters); for `as.im()`,
#'   the arguments of [as.im.cobaltWren_density()] (`W`, `eps`, `dimyx`,
#'   `xy`, `intensity`); not used by `print()` and `format()`.
#' @return `format()`: lines of text; `print()`: `x`, invisibly; `plot()`:
#'   invisibly, the list of what each panel drew; `as.im()`: an `"imlist"`.
#' @seealso [forest_density()]; [relative_risk()] for the ratio of two
#'   levels.
#' @examples
#' if (requireNamespace("spatstat.data", quietly = TRUE)) {
#'   chorley <- spatstat.data::chorley
#'   fits <- forest_density(chorley, by = "marks", n_trees = 10, max_depth = 6, seed = 1)
#'   fits
#'   plot(fits, grid = 60)
#' }
#' @name density_list
NULL

#' @rdname density_list
#' @export
format.cobaltWren_density_list <- function(x, ...) {
  first <- x[[1L]]
  s <- first$settings
  counts <- vapply(x, function(f) nrow(f$x), integer(1))
  c(sprintf("<cobaltWren densities> %d level%s in %d dimension%s", length(x),
            if (length(x) == 1L) "" else "s", first$region$dim,
            if (first$region$dim == 1L) "" else "s"),
    sprintf("  %s: %d point%s", names(x), counts, ifelse(counts == 1L, "", "s")),
    sprintf("  region: %s", region_label(first$region)),
    sprintf("  forest: %d tree%s of depth %d, %s per leaf, %s", s$n_trees,
            if (s$n_trees == 1L) "" else "s", s$max_depth, monte_carlo_points(s$n_mc),
            if (s$random_split) "random splits" else "midpoint splits"),
    sprintf("  seed:   %d", first$seed))
}

#' @rdname density_list
#' @export
print.cobaltWren_density_list <- function(x, ...) {
  cat(format(x, ...), sep = "\n")
  invisible(x)
}

#' @rdname density_list
#' @export
plot.cobaltWren_density_list <- function(x, grid = 100L, main = names(x), zlim = NULL,
                                         col = grDevices::hcl.colors(64, "viridis"), key = TRUE,
                                         intensity = FALSE, scale = c("linear", "log"),
                                         key_title = NULL, ...) {
  check_density_list(x)
  grid <- check_whole(grid, "grid", min = 2, max = 2000)
  key <- check_flag(key, "key")
  intensity <- check_flag(intensity, "intensity")
  scale <- check_scale(scale)
  key_title <- check_key_title(key_title)
  first <- x[[1L]]
  if (first$region$dim != 2L) {
    abort_bad_input("plot() of a list of densities maps two-dimensional ones; plot each level instead.")
  }
  if (!is.character(main) || length(main) != length(x)) {
    abort_arg("main", sprintf("%d titles, one per level", length(x)), main)
  }
  units <- density_units(first)
  key_title <- key_title %||% density_title(units, 2L, scale, value_name(intensity))
  if (is.null(zlim)) {
    values <- unlist(lapply(x, function(fit) {
      as.data.frame(fit, grid = grid, intensity = intensity)[[value_name(intensity)]]
    }))
    positive <- values[is.finite(values) & values > 0]
    zlim <- c(if (scale == "log" && length(positive)) min(positive) else 0,
              density_range(values)[2])
  } else {
    values <- zlim
  }
  # One colour scale for every panel and the key, in the key's unit.
  colour <- colour_scale(values, zlim, scale, units)
  k <- length(x)
  columns <- min(k, 3L)
  rows <- ceiling(k / columns)
  panels <- matrix(c(seq_len(k), rep(0L, rows * columns - k)), rows, columns, byrow = TRUE)
  if (key) panels <- cbind(panels, k + 1L)
  old <- graphics::par(no.readonly = TRUE)[c("mar", "mfrow", "mfcol", "cex")]
  graphics::layout(panels, widths = c(rep(1, columns), if (key) 0.35))
  on.exit({
    graphics::layout(1)
    graphics::par(old)
  })
  # A layout of three or more columns shrinks the text to two thirds; the
  # panels' titles and numbers stay readable at five sixths.
  graphics::par(cex = max(graphics::par("cex"), 0.83))
  ylim <- list(...)$ylim %||% c(first$region$lower[2], first$region$upper[2])
  frame_ndc <- NULL
  drawn <- lapply(seq_len(k), function(i) {
    map <- graphics::plot(x[[i]], grid = grid, main = main[i], zlim = zlim, col = col, key = FALSE,
                          intensity = intensity, scale = scale, ...)
    frame_ndc <<- graphics::grconvertY(sort(ylim), "user", "ndc")
    map
  })
  if (key) {
    graphics::par(mar = c(2, 0.5, 2, 3))
    graphics::plot.new()
    draw_panel_key(colour$zlim, col, raster_supported(), key_title, colour,
                   y = graphics::grconvertY(frame_ndc, "ndc", "user"))
  }
  invisible(stats::setNames(drawn, names(x)))
}

#' @rdname density_list
#' @exportS3Method spatstat.geom::as.im
as.im.cobaltWren_density_list <- function(X, ...) {
  require_suggested("spatstat.geom", "as.im() of a list of densities")
  check_density_list(X, "X")
  spatstat.geom::as.imlist(lapply(X, function(fit) as.im.cobaltWren_density(fit, ...)))
}

check_density_list <- function(x, arg = "x", call = sys.call(-1L)) {
  if (!inherits(x, "cobaltWren_density_list") || !is.list(x) || length(x) == 0L ||
      !all(vapply(x, inherits, logical(1), "cobaltWren_density"))) {
    abort_arg(arg, "a list of densities from forest_density(split(X)) or forest_density(X, by = \"marks\")",
              x, call)
  }
  invisible(x)
}
